// The Schannel client over a stand-in for the system's Schannel calls: what
// no peer can make Wine's Schannel do (messages after a TLS 1.3 handshake,
// a system that refuses SCH_CREDENTIALS) played with a toy protocol. The
// certificate check is the real one, over the test authority's certificate
// (WY_TLS_TEST_PKI, which schannel_wine_test.sh passes).
//
// The toy: a record is a type byte, a length byte and that many bytes. The
// client's hello is "c", the server's handshake "h", the client's answer
// "f", application data "d". After the handshake "t" is a session ticket
// (no answer), "T" the first part of one whose rest comes in the next
// record, "k" a key update that asks for one back ("K").

#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS  // SCH_CREDENTIALS, which needs <subauth.h> first
#include <windows.h>
#include <subauth.h>

#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/os.h"
#include "net/tlsdial/schannel_windows.h"
#include "net/tlsdial/tlsdial.h"
#include "net/tlsdial/tlsdial_cases.h"

namespace wy::net::tlsdial {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string rec(char type, std::string_view payload = "") {
  return std::string{type, static_cast<char>(payload.size())} + std::string(payload);
}

// The length of the first record of p when p holds all of it, else 0.
size_t whole(std::string_view p) {
  if (p.size() < 2) return 0;
  const size_t n = 2 + static_cast<unsigned char>(p[1]);
  return p.size() >= n ? n : 0;
}

// What the stand-in is told and what it saw.
struct fakeSchannel {
  bool refuseSCH = false;  // AcquireCredentialsHandleW refuses SCH_CREDENTIALS
  DWORD protocol = SP_PROT_TLS1_3_CLIENT;
  PCCERT_CONTEXT cert = nullptr;
  std::vector<DWORD> versions;      // dwVersion of each credential asked for
  std::vector<DWORD> protocols;     // of each one granted: grbitDisabledProtocols or grbitEnabledProtocols
  std::vector<std::string> tokens;  // input tokens after the handshake
  bool established = false;
  int creds = 0, contexts = 0;  // handles not yet freed
};
fakeSchannel* fake;

void giveToken(SecBuffer& out, const std::string& token) {
  out.cbBuffer = static_cast<ULONG>(token.size());
  out.pvBuffer = nullptr;
  if (token.empty()) return;
  out.pvBuffer = new char[token.size()];
  std::memcpy(out.pvBuffer, token.data(), token.size());
}

SECURITY_STATUS SEC_ENTRY fakeAcquire(SEC_WCHAR*, SEC_WCHAR*, ULONG, void*, void* auth, SEC_GET_KEY_FN, void*,
                                      PCredHandle cred, PTimeStamp) {
  const DWORD version = *static_cast<DWORD*>(auth);
  fake->versions.push_back(version);
  if (version == SCH_CREDENTIALS_VERSION) {
    if (fake->refuseSCH) return SEC_E_UNKNOWN_CREDENTIALS;
    const auto* sc = static_cast<SCH_CREDENTIALS*>(auth);
    fake->protocols.push_back(sc->cTlsParameters == 1 ? sc->pTlsParameters->grbitDisabledProtocols : ~0ul);
  } else {
    fake->protocols.push_back(static_cast<SCHANNEL_CRED*>(auth)->grbitEnabledProtocols);
  }
  fake->creds++;
  cred->dwLower = cred->dwUpper = 7;
  return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY fakeFreeCredentials(PCredHandle) {
  fake->creds--;
  return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY fakeInitialize(PCredHandle, PCtxtHandle ctx, SEC_WCHAR*, ULONG, ULONG, ULONG,
                                         PSecBufferDesc in, ULONG, PCtxtHandle newCtx, PSecBufferDesc out,
                                         ULONG* attrs, PTimeStamp) {
  *attrs = 0;
  if (!ctx) {
    newCtx->dwLower = newCtx->dwUpper = 9;
    fake->contexts++;
    fake->established = false;
    giveToken(out->pBuffers[0], rec('c'));
    return SEC_I_CONTINUE_NEEDED;
  }
  const std::string_view p(static_cast<char*>(in->pBuffers[0].pvBuffer), in->pBuffers[0].cbBuffer);
  if (fake->established) fake->tokens.emplace_back(p);
  size_t n = whole(p);
  if (n == 0) return SEC_E_INCOMPLETE_MESSAGE;
  std::string answer;
  if (!fake->established && p[0] == 'h') {
    fake->established = true;
    answer = rec('f');
  } else if (fake->established && p[0] == 'T') {
    const size_t rest = whole(p.substr(n));
    if (rest == 0) return SEC_E_INCOMPLETE_MESSAGE;
    n += rest;
  } else if (fake->established && p[0] == 'k') {
    answer = rec('K');
  } else if (!fake->established || p[0] != 't') {
    return SEC_E_INVALID_TOKEN;
  }
  giveToken(out->pBuffers[0], answer);
  if (n < p.size()) in->pBuffers[1] = {static_cast<ULONG>(p.size() - n), SECBUFFER_EXTRA, nullptr};
  return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY fakeDeleteContext(PCtxtHandle) {
  fake->contexts--;
  return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY fakeQuery(PCtxtHandle, ULONG attr, void* buf) {
  switch (attr) {
    case SECPKG_ATTR_STREAM_SIZES:
      *static_cast<SecPkgContext_StreamSizes*>(buf) = {2, 0, 255, 4, 1};
      return SEC_E_OK;
    case SECPKG_ATTR_CONNECTION_INFO:
      *static_cast<SecPkgContext_ConnectionInfo*>(buf) = {};
      static_cast<SecPkgContext_ConnectionInfo*>(buf)->dwProtocol = fake->protocol;
      return SEC_E_OK;
    case SECPKG_ATTR_REMOTE_CERT_CONTEXT:
      *static_cast<PCCERT_CONTEXT*>(buf) = CertDuplicateCertificateContext(fake->cert);
      return SEC_E_OK;
    default:
      return SEC_E_UNSUPPORTED_FUNCTION;
  }
}

SECURITY_STATUS SEC_ENTRY fakeEncrypt(PCtxtHandle, ULONG, PSecBufferDesc d, ULONG) {
  char* header = static_cast<char*>(d->pBuffers[0].pvBuffer);
  header[0] = 'd';
  header[1] = static_cast<char>(d->pBuffers[1].cbBuffer);
  return SEC_E_OK;
}

// A handshake message leaves DecryptMessage as SECBUFFER_EXTRA, with what
// follows it, for InitializeSecurityContext.
SECURITY_STATUS SEC_ENTRY fakeDecrypt(PCtxtHandle, PSecBufferDesc d, ULONG, ULONG*) {
  SecBuffer* b = d->pBuffers;
  char* p = static_cast<char*>(b[0].pvBuffer);
  const std::string_view v(p, b[0].cbBuffer);
  const size_t n = whole(v);
  if (n == 0) return SEC_E_INCOMPLETE_MESSAGE;
  const bool handshake = v[0] == 't' || v[0] == 'T' || v[0] == 'k';
  if (!handshake && v[0] != 'd') return SEC_E_DECRYPT_FAILURE;
  b[0] = {2, SECBUFFER_STREAM_HEADER, p};
  b[1] = {handshake ? 0ul : static_cast<ULONG>(n - 2), SECBUFFER_DATA, p + 2};
  b[2] = {0, SECBUFFER_STREAM_TRAILER, p + n};
  if (handshake) {
    b[3] = {static_cast<ULONG>(v.size()), SECBUFFER_EXTRA, p};
    return SEC_I_RENEGOTIATE;
  }
  if (n < v.size()) b[3] = {static_cast<ULONG>(v.size() - n), SECBUFFER_EXTRA, p + n};
  return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY fakeFreeBuffer(void* p) {
  delete[] static_cast<char*>(p);
  return SEC_E_OK;
}

detail::SSPI fakeSSPI() {
  return detail::SSPI{
      .AcquireCredentialsHandleW = fakeAcquire,
      .FreeCredentialsHandle = fakeFreeCredentials,
      .InitializeSecurityContextW = fakeInitialize,
      .DeleteSecurityContext = fakeDeleteContext,
      .QueryContextAttributesW = fakeQuery,
      .EncryptMessage = fakeEncrypt,
      .DecryptMessage = fakeDecrypt,
      .FreeContextBuffer = fakeFreeBuffer,
  };
}

// The peer's side of the connection: what it sends, one read each, and what
// it was sent.
struct wire {
  std::deque<std::string> toClient;
  std::string fromClient;
};

class wireConn final : public Conn {
 public:
  explicit wireConn(std::shared_ptr<wire> w) : w_(std::move(w)) {}
  std::expected<size_t, Error> Read(std::span<char> p) override {
    if (w_->toClient.empty()) return std::unexpected(ErrEOF);
    std::string& next = w_->toClient.front();
    const size_t n = std::min(p.size(), next.size());
    std::memcpy(p.data(), next.data(), n);
    next.erase(0, n);
    if (next.empty()) w_->toClient.pop_front();
    return n;
  }
  std::expected<size_t, Error> Write(std::string_view p) override {
    w_->fromClient.append(p);
    return p.size();
  }
  void Close() override {}
  void CloseWrite() override {}
  std::string LocalAddr() const override { return "127.0.0.1:1"; }
  std::string RemoteAddr() const override { return "127.0.0.1:2"; }
  void SetReadDeadline(std::chrono::steady_clock::time_point) override {}
  void SetWriteDeadline(std::chrono::steady_clock::time_point) override {}

 private:
  std::shared_ptr<wire> w_;
};

// Everything the connection yields until its end: the text, or the error
// that ended it otherwise.
std::string readAll(Conn& c) {
  std::string got;
  char buf[64];
  for (;;) {
    auto n = c.Read(buf);
    if (!n) return Is(n.error(), ErrEOF) ? got : "error: " + n.error().Message();
    got.append(buf, *n);
  }
}

class SchannelStandInTest : public testing::anchorsFixture {
 protected:
  void SetUp() override {
    const auto pki = Getenv("WY_TLS_TEST_PKI");
    if (!pki) GTEST_SKIP() << "run by schannel_wine_test.sh, which makes the test authority";
    anchorsFixture::SetUp();
    auto ca = ReadFile(*pki + "/ca.pem");
    auto server = ReadFile(*pki + "/server.pem");
    ASSERT_TRUE(ca && server);
    cfg = ConfigFor("127.0.0.1", {.ServerName = "", .ExtraRootsPEM = *ca});
    const auto der = [&] {
      DWORD len = 0;
      CryptStringToBinaryA(server->data(), static_cast<DWORD>(server->size()), CRYPT_STRING_BASE64HEADER,
                           nullptr, &len, nullptr, nullptr);
      std::string out(len, '\0');
      CryptStringToBinaryA(server->data(), static_cast<DWORD>(server->size()), CRYPT_STRING_BASE64HEADER,
                           reinterpret_cast<BYTE*>(out.data()), &len, nullptr, nullptr);
      return out;
    }();
    st.cert = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                           static_cast<DWORD>(der.size()));
    ASSERT_NE(st.cert, nullptr);
    fake = &st;
  }
  void TearDown() override {
    if (st.cert) CertFreeCertificateContext(st.cert);
    fake = nullptr;
    anchorsFixture::TearDown();
  }

  fakeSchannel st;
  Config cfg;
};

TEST_F(SchannelStandInTest, MessagesAfterTheHandshake) {
  struct Case {
    const char* name;
    DWORD protocol;
    std::vector<std::string> chunks;  // what the server sends, one read each
    std::string want;                 // what the client reads, or its error
    std::string wantSent;             // after the client's hello and handshake answer
    std::vector<std::string> wantTokens;
  };
  const Case cases[] = {
      {"a session ticket with the last handshake flight",
       SP_PROT_TLS1_3_CLIENT,
       {rec('h') + rec('t', "ticket") + rec('d', "hello")},
       "hello",
       "",
       {rec('t', "ticket") + rec('d', "hello")}},
      {"a key update is answered",
       SP_PROT_TLS1_3_CLIENT,
       {rec('h'), rec('d', "a") + rec('k') + rec('d', "b")},
       "ab",
       rec('K'),
       {rec('k') + rec('d', "b")}},
      {"a ticket in two records, the second read later",
       SP_PROT_TLS1_3_CLIENT,
       {rec('h'), rec('d', "a") + rec('T', "tic"), rec('t', "ket") + rec('d', "b")},
       "ab",
       "",
       {rec('T', "tic"), rec('T', "tic") + rec('t', "ket") + rec('d', "b")}},
      {"the stream ends inside a ticket",
       SP_PROT_TLS1_3_CLIENT,
       {rec('h') + rec('T', "tic")},
       "error: tls: handshake: unexpected EOF",
       "",
       {rec('T', "tic")}},
      {"TLS 1.2: a request to renegotiate is refused",
       SP_PROT_TLS1_2_CLIENT,
       {rec('h') + rec('t') + rec('d', "x")},
       "error: tls: renegotiation is not supported",
       "",
       {}},
  };
  for (const Case& c : cases) {
    st.protocol = c.protocol;
    st.tokens.clear();
    detail::SSPI sspi = fakeSSPI();
    auto w = std::make_shared<wire>();
    w->toClient.assign(c.chunks.begin(), c.chunks.end());
    {
      auto conn = detail::ClientWith(sspi, std::make_unique<wireConn>(w), cfg);
      ASSERT_TRUE(conn) << c.name << ": " << conn.error().Message();
      EXPECT_EQ(readAll(**conn), c.want) << c.name;
    }
    EXPECT_EQ(w->fromClient, rec('c') + rec('f') + c.wantSent) << c.name;
    EXPECT_THAT(st.tokens, ElementsAreArray(c.wantTokens)) << c.name;
    EXPECT_EQ(st.creds, 0) << c.name;
    EXPECT_EQ(st.contexts, 0) << c.name;
  }
}

TEST_F(SchannelStandInTest, WritesGoOutAfterAKeyUpdate) {
  detail::SSPI sspi = fakeSSPI();
  auto w = std::make_shared<wire>();
  w->toClient = {rec('h') + rec('k') + rec('d', "in")};
  auto conn = detail::ClientWith(sspi, std::make_unique<wireConn>(w), cfg);
  ASSERT_TRUE(conn) << conn.error().Message();
  char buf[8];
  auto n = (*conn)->Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "in");
  ASSERT_TRUE((*conn)->Write("out"));
  EXPECT_EQ(w->fromClient, rec('c') + rec('f') + rec('K') + rec('d', "out"));
}

TEST_F(SchannelStandInTest, CredentialFormIsChosenOnceAndLogged) {
  constexpr DWORD kOld =
      SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
  struct Case {
    const char* name;
    bool refuse;
    std::vector<DWORD> wantVersions, wantProtocols;
    const char* wantLog;
  };
  const Case cases[] = {
      {"taken: TLS 1.2 and up",
       false,
       {SCH_CREDENTIALS_VERSION, SCH_CREDENTIALS_VERSION, SCH_CREDENTIALS_VERSION},
       {kOld, kOld, kOld},
       "tlsdial: Schannel takes SCH_CREDENTIALS: TLS 1.2 and up, as the system enables them"},
      {"refused: TLS 1.2 alone",
       true,
       {SCH_CREDENTIALS_VERSION, SCHANNEL_CRED_VERSION, SCHANNEL_CRED_VERSION},
       {SP_PROT_TLS1_2_CLIENT, SP_PROT_TLS1_2_CLIENT},
       "tlsdial: Schannel refused SCH_CREDENTIALS ("},
  };
  for (const Case& c : cases) {
    st.refuseSCH = c.refuse;
    st.versions.clear();
    st.protocols.clear();
    detail::SSPI sspi = fakeSSPI();
    for (int i = 0; i < 2; i++) {
      auto w = std::make_shared<wire>();
      w->toClient = {rec('h') + rec('d', "x")};
      auto conn = detail::ClientWith(sspi, std::make_unique<wireConn>(w), cfg);
      ASSERT_TRUE(conn) << c.name << ": " << conn.error().Message();
      EXPECT_EQ(readAll(**conn), "x") << c.name;
    }
    EXPECT_EQ(detail::TakesSCHCredentials(sspi), !c.refuse) << c.name;
    EXPECT_THAT(st.versions, ElementsAreArray(c.wantVersions)) << c.name;
    EXPECT_THAT(st.protocols, ElementsAreArray(c.wantProtocols)) << c.name;
    EXPECT_THAT(log->Lines(), ElementsAre(StartsWith(c.wantLog))) << c.name << ": once";
    EXPECT_EQ(st.creds, 0) << c.name;
  }
}

}  // namespace
}  // namespace wy::net::tlsdial
