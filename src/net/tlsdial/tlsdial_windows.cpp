#define SECURITY_WIN32
// SCH_CREDENTIALS and TLS_PARAMETERS, which need <subauth.h> first.
#define SCHANNEL_USE_BLACKLISTS
#include <windows.h>
#include <winsock2.h>
#include <subauth.h>

#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "base/win_strings.h"
#include "net/tlsdial/anchors.h"
#include "net/tlsdial/schannel_windows.h"
#include "net/tlsdial/tlsdial.h"
#include "net/tlsdial/verify.h"

namespace wy::net::tlsdial {
namespace {

using detail::SSPI;

constexpr size_t kMaxHandshakeBuffer = 64 << 10;
// SECURITY_FLAG_IGNORE_UNKNOWN_CA of wininet.h, which this file does not need otherwise.
constexpr DWORD kIgnoreUnknownCA = 0x00000100;
constexpr unsigned char kAlertRecord = 21;          // the TLS record type of alerts
constexpr DWORD kIgnoreCertCNInvalid = 0x00001000;  // SECURITY_FLAG_IGNORE_CERT_CN_INVALID
constexpr DWORD kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

Error secError(const char* what, SECURITY_STATUS s) {
  return Errorf("tls: %s: %v", what, SysError(static_cast<long>(s)));
}

bool isIP(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The certificate's DNS names and IP addresses (in text form, with ips
// marking the latter), in the order it lists them.
std::vector<std::string> altNames(PCCERT_CONTEXT cert, std::vector<bool>* ips = nullptr) {
  std::vector<std::string> out;
  PCERT_EXTENSION ext =
      CertFindExtension(szOID_SUBJECT_ALT_NAME2, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
  if (!ext) return out;
  CERT_ALT_NAME_INFO* info = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, ext->Value.pbData, ext->Value.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size))
    return out;
  for (DWORD i = 0; i < info->cAltEntry; i++) {
    const CERT_ALT_NAME_ENTRY& e = info->rgAltEntry[i];
    if (e.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
      out.push_back(WideToUtf8(e.pwszDNSName));
      if (ips) ips->push_back(false);
    } else if (e.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
               (e.IPAddress.cbData == 4 || e.IPAddress.cbData == 16)) {
      char buf[64] = "";
      inet_ntop(e.IPAddress.cbData == 16 ? AF_INET6 : AF_INET, e.IPAddress.pbData, buf, sizeof buf);
      out.push_back(buf);
      if (ips) ips->push_back(true);
    }
  }
  LocalFree(info);
  return out;
}

std::string certNames(PCCERT_CONTEXT cert) {
  std::string out;
  for (const auto& n : altNames(cert)) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Whether the certificate names the IP address host (compared as addresses).
bool certHasIP(PCCERT_CONTEXT cert, const std::string& host) {
  unsigned char want[16], got[16];
  const int fam = inet_pton(AF_INET, host.c_str(), want) == 1 ? AF_INET : AF_INET6;
  if (fam == AF_INET6 && inet_pton(AF_INET6, host.c_str(), want) != 1) return false;
  std::vector<bool> ips;
  auto names = altNames(cert, &ips);
  for (size_t i = 0; i < names.size(); i++) {
    if (ips[i] && inet_pton(fam, names[i].c_str(), got) == 1 &&
        std::memcmp(want, got, fam == AF_INET ? 4 : 16) == 0)
      return true;
  }
  return false;
}

Error policyError(DWORD code, PCCERT_CONTEXT leaf, const std::string& host) {
  switch (code) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
    case static_cast<DWORD>(TRUST_E_CERT_SIGNATURE):
      return ErrUnknownAuthority;
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return Errorf("x509: certificate has expired or is not yet valid (%v)",
                    SysError(static_cast<long>(code)));
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return Errorf("x509: certificate is valid for %s, not %s", certNames(leaf), host);
    default:
      return Errorf("x509: %v", SysError(static_cast<long>(code)));
  }
}

// The DER forms of the certificates of a PEM text; text between them is
// skipped.
std::vector<std::vector<BYTE>> parsePEM(const std::string& pem) {
  std::vector<std::vector<BYTE>> out;
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
  for (size_t pos = 0;;) {
    size_t b = pem.find(kBegin, pos);
    if (b == std::string::npos) break;
    size_t e = pem.find(kEnd, b);
    if (e == std::string::npos) break;
    e += kEnd.size();
    DWORD len = 0;
    const char* block = pem.data() + b;
    const DWORD blockLen = static_cast<DWORD>(e - b);
    if (CryptStringToBinaryA(block, blockLen, CRYPT_STRING_BASE64HEADER, nullptr, &len, nullptr, nullptr)) {
      std::vector<BYTE> der(len);
      if (CryptStringToBinaryA(block, blockLen, CRYPT_STRING_BASE64HEADER, der.data(), &len, nullptr,
                               nullptr)) {
        der.resize(len);
        // Only what decodes as a certificate counts.
        if (PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), len)) {
          CertFreeCertificateContext(c);
          out.push_back(std::move(der));
        }
      }
    }
    pos = e;
  }
  return out;
}

void addAll(HCERTSTORE st, const std::vector<std::vector<BYTE>>& certs) {
  for (const auto& der : certs)
    CertAddEncodedCertificateToStore(st, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                     CERT_STORE_ADD_ALWAYS, nullptr);
}

HCERTSTORE newMemoryStore() {
  return CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
}

// The pool of the anchors in force, made on first use.
struct anchorPool {
  std::mutex mu;
  HCERTSTORE pool = nullptr;  // guarded by mu
  uint64_t generation = 0;    // of the texts it was made of; guarded by mu
};

// The anchors' store, plus the certificates of extraPEM when not empty; the
// caller closes it.
std::expected<HCERTSTORE, Error> bakedRoots(const std::string& extraPEM) {
  std::vector<std::vector<BYTE>> extra;
  if (!extraPEM.empty()) {
    extra = parsePEM(extraPEM);
    if (extra.empty()) return std::unexpected(Error::New("tlsdial: no certificate in the extra roots"));
  }
  static anchorPool& a = *new anchorPool;
  const auto cur = detail::CurrentAnchors();
  std::lock_guard lock(a.mu);
  if (!a.pool || a.generation != cur.generation) {
    if (a.pool) CertCloseStore(a.pool, 0);
    a.pool = nullptr;
    HCERTSTORE pool = newMemoryStore();
    if (!pool) return std::unexpected(Errorf("tlsdial: %v", LastSysError()));
    for (const auto& text : *cur.texts) {
      auto certs = parsePEM(text);
      if (certs.empty()) stdlog::Fatal("bogus PEM");
      addAll(pool, certs);
    }
    a.pool = pool;
    a.generation = cur.generation;
  }
  if (extra.empty()) return CertDuplicateStore(a.pool);
  HCERTSTORE st = newMemoryStore();
  if (!st) return std::unexpected(Errorf("tlsdial: %v", LastSysError()));
  for (const auto& text : *cur.texts) addAll(st, parsePEM(text));
  addAll(st, extra);
  return st;
}

// The chain of leaf, built with the server's other certificates and extra.
std::expected<PCCERT_CHAIN_CONTEXT, Error> buildChain(PCCERT_CONTEXT leaf, HCERTSTORE extra) {
  HCERTSTORE more = leaf->hCertStore;
  HCERTSTORE coll = nullptr;
  if (extra) {
    coll = CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr);
    CertAddStoreToCollection(coll, leaf->hCertStore, 0, 0);
    CertAddStoreToCollection(coll, extra, 0, 0);
    more = coll;
  }
  LPSTR usage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA cp{};
  cp.cbSize = sizeof cp;
  cp.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  cp.RequestedUsage.Usage.cUsageIdentifier = 1;
  cp.RequestedUsage.Usage.rgpszUsageIdentifier = usage;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  BOOL ok = CertGetCertificateChain(nullptr, leaf, nullptr, more, &cp, 0, nullptr, &chain);
  Error err = ok ? Error() : Errorf("x509: %v", LastSysError());
  if (coll) CertCloseStore(coll, 0);
  if (!ok) return std::unexpected(err);
  return chain;
}

// The SSL policy for host over chain; ignoreUnknownCA lets a chain end at a
// root the system does not know (the caller checks which root that is). An
// IP literal is matched here, not by the policy, which not every system
// matches against the certificate's IP addresses.
DWORD sslPolicy(PCCERT_CHAIN_CONTEXT chain, const std::string& host, bool ignoreUnknownCA) {
  const std::wstring whost = Utf8ToWide(host);
  HTTPSPolicyCallbackData https{};
  https.cbStruct = sizeof https;
  https.dwAuthType = AUTHTYPE_SERVER;
  https.fdwChecks = ignoreUnknownCA ? kIgnoreUnknownCA : 0;
  PCCERT_CONTEXT leaf = chain->cChain > 0 && chain->rgpChain[0]->cElement > 0
                            ? chain->rgpChain[0]->rgpElement[0]->pCertContext
                            : nullptr;
  if (isIP(host)) {
    if (!leaf || !certHasIP(leaf, host)) return static_cast<DWORD>(CERT_E_CN_NO_MATCH);
    https.fdwChecks |= kIgnoreCertCNInvalid;
  }
  https.pwszServerName = const_cast<wchar_t*>(whost.c_str());
  CERT_CHAIN_POLICY_PARA pp{};
  pp.cbSize = sizeof pp;
  pp.pvExtraPolicyPara = &https;
  CERT_CHAIN_POLICY_STATUS ps{};
  ps.cbSize = sizeof ps;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &pp, &ps)) return GetLastError();
  return ps.dwError;
}

// Revocation that could not be checked is no reason to reject: the test
// authority and many private ones publish no revocation lists.
constexpr DWORD kRevocationUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

// The policy error that a chain's trust status stands for; 0 for none.
DWORD chainStatusCode(DWORD status) {
  if (status == CERT_TRUST_NO_ERROR) return 0;
  if (status & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
  if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
    return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return static_cast<DWORD>(CERT_E_EXPIRED);
  if (status & CERT_TRUST_IS_REVOKED) return static_cast<DWORD>(CRYPT_E_REVOKED);
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return static_cast<DWORD>(CERT_E_WRONG_USAGE);
  return static_cast<DWORD>(CERT_E_CHAINING);
}

// Whether the chain's top certificate is in the store.
bool endsInStore(PCCERT_CHAIN_CONTEXT chain, HCERTSTORE extra) {
  if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return false;
  const CERT_SIMPLE_CHAIN* sc = chain->rgpChain[0];
  PCCERT_CONTEXT top = sc->rgpElement[sc->cElement - 1]->pCertContext;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(extra, nullptr); c;
       c = CertEnumCertificatesInStore(extra, c)) {
    if (c->cbCertEncoded == top->cbCertEncoded &&
        std::memcmp(c->pbCertEncoded, top->pbCertEncoded, c->cbCertEncoded) == 0) {
      CertFreeCertificateContext(c);
      return true;
    }
  }
  return false;
}

// The check against the system's roots alone.
Error verifySystem(PCCERT_CONTEXT leaf, const std::string& host) {
  auto chain = buildChain(leaf, nullptr);
  if (!chain) return chain.error();
  // The chain's own status is checked too: not every system's policy
  // reports a chain that ends nowhere.
  DWORD code = chainStatusCode((*chain)->TrustStatus.dwErrorStatus & ~kRevocationUnknown);
  if (code == 0) code = sslPolicy(*chain, host, false);
  CertFreeCertificateChain(*chain);
  return code == 0 ? Error() : policyError(code, leaf, host);
}

// The check against the built-in anchors (baked): the chain may end at a
// root the system does not know only when that root is one of them.
Error verifyBaked(PCCERT_CONTEXT leaf, const std::string& host, HCERTSTORE baked) {
  auto chain = buildChain(leaf, baked);
  if (!chain) return chain.error();
  // An anchor that is an intermediate leaves the chain partial.
  const bool ours = endsInStore(*chain, baked);
  DWORD forgiven = kRevocationUnknown | CERT_TRUST_IS_UNTRUSTED_ROOT;
  if (ours) forgiven |= CERT_TRUST_IS_PARTIAL_CHAIN;
  DWORD code = chainStatusCode((*chain)->TrustStatus.dwErrorStatus & ~forgiven);
  if (code == 0) code = sslPolicy(*chain, host, true);
  if (code == 0 && !ours) code = static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  CertFreeCertificateChain(*chain);
  return code == 0 ? Error() : policyError(code, leaf, host);
}

// Protocols never offered: the oldest is TLS 1.2.
constexpr DWORD kOldProtocols =
    SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
// The system's own check is off so that ours (verifySystem, verifyBaked) can
// add the built-in anchors; ours always runs before any data is sent.
constexpr DWORD kCredFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;

// Credentials in the form of Windows 10 1809 and later: every protocol from
// TLS 1.2 up that the system enables, TLS 1.3 among them where it has it.
SECURITY_STATUS acquireModern(SSPI& s, CredHandle* cred) {
  TLS_PARAMETERS tp{};
  tp.grbitDisabledProtocols = kOldProtocols;
  SCH_CREDENTIALS sc{};
  sc.dwVersion = SCH_CREDENTIALS_VERSION;
  sc.dwFlags = kCredFlags;
  sc.cTlsParameters = 1;
  sc.pTlsParameters = &tp;
  TimeStamp expiry;
  return s.AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                     nullptr, &sc, nullptr, nullptr, cred, &expiry);
}

// Credentials in the form every system takes, for TLS 1.2.
SECURITY_STATUS acquireLegacy(SSPI& s, CredHandle* cred) {
  SCHANNEL_CRED sc{};
  sc.dwVersion = SCHANNEL_CRED_VERSION;
  sc.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  sc.dwFlags = kCredFlags;
  TimeStamp expiry;
  return s.AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                     nullptr, &sc, nullptr, nullptr, cred, &expiry);
}

// Sends a token Schannel produced, and frees it.
Error sendToken(SSPI& s, Conn& c, SecBuffer& out) {
  Error err;
  if (out.pvBuffer && out.cbBuffer > 0) {
    auto w = c.Write(std::string_view(static_cast<char*>(out.pvBuffer), out.cbBuffer));
    if (!w) err = w.error();
  }
  if (out.pvBuffer) s.FreeContextBuffer(out.pvBuffer);
  out.pvBuffer = nullptr;
  out.cbBuffer = 0;
  return err;
}

// Appends what c reads next to in; the stream may not end here.
Error readMore(Conn& c, std::string& in) {
  char buf[8192];
  auto n = c.Read(buf);
  if (!n) return Is(n.error(), ErrEOF) ? Errorf("tls: handshake: %w", ErrUnexpectedEOF) : n.error();
  in.append(buf, *n);
  return {};
}

// Takes the handshake messages of in (reading more while they are
// incomplete) through InitializeSecurityContext on ctx and sends what it
// answers, until it reports the handshake done; in keeps what came after.
Error continueHandshake(SSPI& s, Conn& c, CredHandle& cred, CtxtHandle& ctx, wchar_t* name, std::string& in) {
  for (;;) {
    SecBuffer inBuf[2]{};
    inBuf[0] = {static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.data()};
    inBuf[1] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuf};
    SecBuffer outBuf[1]{};
    outBuf[0] = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outBuf};
    DWORD outFlags = 0;
    const SECURITY_STATUS st = s.InitializeSecurityContextW(&cred, &ctx, name, kContextFlags, 0, 0, &inDesc,
                                                            0, nullptr, &outDesc, &outFlags, nullptr);
    if (st == SEC_E_INCOMPLETE_MESSAGE) {
      if (in.size() > kMaxHandshakeBuffer) return Error::New("tls: handshake message too long");
      if (Error err = readMore(c, in)) return err;
      continue;
    }
    if (Error err = sendToken(s, c, outBuf[0])) return err;
    if (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED || st == SEC_I_INCOMPLETE_CREDENTIALS)
      in.erase(0, inBuf[1].BufferType == SECBUFFER_EXTRA ? in.size() - inBuf[1].cbBuffer : in.size());
    if (st == SEC_E_OK) return {};
    if (st == SEC_I_INCOMPLETE_CREDENTIALS) continue;  // no client certificate: go on without one
    if (st != SEC_I_CONTINUE_NEEDED) return secError("handshake", st);
    if (in.empty()) {
      if (Error err = readMore(c, in)) return err;
    }
  }
}

class tlsConn final : public ForwardingConn {
 public:
  tlsConn(SSPI& s, std::unique_ptr<Conn> c, CredHandle cred, CtxtHandle ctx, std::wstring target,
          std::string leftover)
      : ForwardingConn(std::move(c)),
        s_(s),
        cred_(cred),
        ctx_(ctx),
        target_(std::move(target)),
        enc_(std::move(leftover)) {
    s_.QueryContextAttributesW(&ctx_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    SecPkgContext_ConnectionInfo info{};
    if (s_.QueryContextAttributesW(&ctx_, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK)
      protocol_ = info.dwProtocol;
  }
  ~tlsConn() override {
    s_.DeleteSecurityContext(&ctx_);
    s_.FreeCredentialsHandle(&cred_);
  }

  std::expected<size_t, Error> Read(std::span<char> p) override {
    if (p.empty()) return 0;
    while (plain_.empty()) {
      if (eof_) return std::unexpected(ErrEOF);
      if (!enc_.empty()) {
        SecBuffer b[4]{};
        b[0] = {static_cast<unsigned long>(enc_.size()), SECBUFFER_DATA, enc_.data()};
        for (int i = 1; i < 4; i++) b[i].BufferType = SECBUFFER_EMPTY;
        SecBufferDesc d{SECBUFFER_VERSION, 4, b};
        // An alert record after the handshake ends the stream; some Schannel
        // versions report the closing one as an empty record, not as expiry.
        const bool alert = static_cast<unsigned char>(enc_[0]) == kAlertRecord;
        SECURITY_STATUS s = s_.DecryptMessage(&ctx_, &d, 0, nullptr);
        if (s == SEC_E_OK || s == SEC_I_RENEGOTIATE) {
          std::string extra;
          size_t got = 0;
          for (auto& x : b) {
            if (x.BufferType == SECBUFFER_DATA) {
              plain_.append(static_cast<char*>(x.pvBuffer), x.cbBuffer);
              got += x.cbBuffer;
            }
            if (x.BufferType == SECBUFFER_EXTRA) extra.assign(static_cast<char*>(x.pvBuffer), x.cbBuffer);
          }
          enc_ = std::move(extra);
          if (s == SEC_I_RENEGOTIATE) {
            if (Error err = handshakeMessage()) return std::unexpected(err);
          } else if (alert && got == 0) {
            eof_ = true;
          }
          continue;
        }
        if (s == SEC_I_CONTEXT_EXPIRED) {
          eof_ = true;  // the peer's closing message
          continue;
        }
        if (s != SEC_E_INCOMPLETE_MESSAGE) return std::unexpected(secError("decrypt", s));
      }
      char buf[16384 + 512];
      auto n = c_->Read(buf);
      if (!n) {
        // The peer ended the stream without the closing message: taken as
        // the end, as servers that close after a response commonly do.
        if (Is(n.error(), ErrEOF)) return std::unexpected(enc_.empty() ? ErrEOF : ErrUnexpectedEOF);
        return std::unexpected(n.error());
      }
      enc_.append(buf, *n);
    }
    const size_t n = std::min(p.size(), plain_.size());
    std::memcpy(p.data(), plain_.data(), n);
    plain_.erase(0, n);
    return n;
  }

  std::expected<size_t, Error> Write(std::string_view p) override {
    size_t off = 0;
    std::string rec;
    while (off < p.size()) {
      const size_t n = std::min<size_t>(p.size() - off, sizes_.cbMaximumMessage);
      rec.assign(sizes_.cbHeader + n + sizes_.cbTrailer, '\0');
      std::memcpy(rec.data() + sizes_.cbHeader, p.data() + off, n);
      SecBuffer b[4]{};
      b[0] = {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, rec.data()};
      b[1] = {static_cast<unsigned long>(n), SECBUFFER_DATA, rec.data() + sizes_.cbHeader};
      b[2] = {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, rec.data() + sizes_.cbHeader + n};
      b[3].BufferType = SECBUFFER_EMPTY;
      SecBufferDesc d{SECBUFFER_VERSION, 4, b};
      SECURITY_STATUS s = s_.EncryptMessage(&ctx_, 0, &d, 0);
      if (s != SEC_E_OK) return std::unexpected(secError("encrypt", s));
      auto w = c_->Write(std::string_view(rec.data(), b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer));
      if (!w) return std::unexpected(w.error());
      off += n;
    }
    return off;
  }

 private:
  // A handshake message after the handshake (DecryptMessage said
  // SEC_I_RENEGOTIATE). TLS 1.3 has no renegotiation: such a message is a
  // session ticket or a key update, which Schannel takes through
  // InitializeSecurityContext with what followed it as the input token;
  // its answer (a key update of our own) is sent, and reading goes on.
  // Under TLS 1.2 it asks for a new handshake, whose certificate nothing
  // would check: refused.
  Error handshakeMessage() {
    if (!(protocol_ & SP_PROT_TLS1_3_CLIENT)) return Error::New("tls: renegotiation is not supported");
    return continueHandshake(s_, *c_, cred_, ctx_, target_.empty() ? nullptr : target_.data(), enc_);
  }

  SSPI& s_;
  CredHandle cred_;
  CtxtHandle ctx_;
  std::wstring target_;  // the name the handshake was for; empty for an IP literal
  SecPkgContext_StreamSizes sizes_{};
  DWORD protocol_ = 0;  // SP_PROT_*_CLIENT of the connection
  std::string enc_;     // received, not yet decrypted
  std::string plain_;   // decrypted, not yet read
  bool eof_ = false;
};

}  // namespace

namespace detail {

std::expected<std::vector<std::string>, Error> CommonNames(const std::string& pem) {
  auto certs = parsePEM(pem);
  if (certs.empty()) return std::unexpected(Error::New("bogus PEM"));
  std::vector<std::string> out;
  for (const auto& der : certs) {
    PCCERT_CONTEXT c =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    wchar_t buf[256] = L"";
    CertGetNameStringW(c, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), buf, 256);
    CertFreeCertificateContext(c);
    out.push_back(WideToUtf8(buf));
  }
  return out;
}

SSPI& SystemSSPI() {
  // Never freed: connections may outlive static destruction.
  static SSPI* s = new SSPI{
      .AcquireCredentialsHandleW = AcquireCredentialsHandleW,
      .FreeCredentialsHandle = FreeCredentialsHandle,
      .InitializeSecurityContextW = InitializeSecurityContextW,
      .DeleteSecurityContext = DeleteSecurityContext,
      .QueryContextAttributesW = QueryContextAttributesW,
      .EncryptMessage = EncryptMessage,
      .DecryptMessage = DecryptMessage,
      .FreeContextBuffer = FreeContextBuffer,
  };
  return *s;
}

// Asked by trying rather than by the system's version: what counts is
// whether Schannel takes the structure, which a version number (shimmed,
// or from a system that reports another) only suggests.
bool TakesSCHCredentials(SSPI& s) {
  std::call_once(s.formOnce, [&s] {
    CredHandle probe;
    const SECURITY_STATUS st = acquireModern(s, &probe);
    s.modern = st == SEC_E_OK;
    if (s.modern) {
      s.FreeCredentialsHandle(&probe);
      stdlog::Printf("tlsdial: Schannel takes SCH_CREDENTIALS: TLS 1.2 and up, as the system enables them");
    } else {
      stdlog::Printf("tlsdial: Schannel refused SCH_CREDENTIALS (%v): SCHANNEL_CRED, TLS 1.2",
                     SysError(static_cast<long>(st)));
    }
  });
  return s.modern;
}

std::expected<std::unique_ptr<Conn>, Error> ClientWith(SSPI& s, std::unique_ptr<Conn> c, const Config& cfg) {
  if (cfg.ServerName.empty()) return std::unexpected(Error::New("tlsdial: no server name"));
  const std::string host = VerifyHost(cfg.ServerName);
  auto baked = bakedRoots(cfg.ExtraRootsPEM);
  if (!baked) return std::unexpected(baked.error());
  struct closer {
    HCERTSTORE s;
    ~closer() { CertCloseStore(s, 0); }
  } closeBaked{*baked};

  CredHandle cred;
  SECURITY_STATUS st = TakesSCHCredentials(s) ? acquireModern(s, &cred) : acquireLegacy(s, &cred);
  if (st != SEC_E_OK) return std::unexpected(secError("credentials", st));

  // An IP literal is no name to send in the hello.
  std::wstring target = isIP(host) ? std::wstring() : Utf8ToWide(host);
  wchar_t* name = target.empty() ? nullptr : target.data();
  CtxtHandle ctx;
  SecBuffer outBuf[1]{};
  outBuf[0] = {0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outBuf};
  DWORD outFlags = 0;
  st = s.InitializeSecurityContextW(&cred, nullptr, name, kContextFlags, 0, 0, nullptr, 0, &ctx, &outDesc,
                                    &outFlags, nullptr);
  const bool haveCtx = st == SEC_I_CONTINUE_NEEDED || st == SEC_E_OK;
  std::string in;
  Error err = sendToken(s, *c, outBuf[0]);
  if (!err && st != SEC_I_CONTINUE_NEEDED) err = secError("handshake", st);
  if (!err) err = readMore(*c, in);
  if (!err) err = continueHandshake(s, *c, cred, ctx, name, in);

  if (!err) {
    PCCERT_CONTEXT leaf = nullptr;
    st = s.QueryContextAttributesW(&ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf);
    if (st != SEC_E_OK || !leaf) {
      err = Error::New("tls: server sent no certificate");
    } else {
      Error verr = VerifyWithFallback(
          host, [&] { return verifySystem(leaf, host); }, [&] { return verifyBaked(leaf, host, *baked); });
      if (verr) err = Errorf("tls: failed to verify certificate: %w", verr);
      CertFreeCertificateContext(leaf);
    }
  }
  if (err) {
    if (haveCtx) s.DeleteSecurityContext(&ctx);
    s.FreeCredentialsHandle(&cred);
    c->Close();
    return std::unexpected(err);
  }
  return std::make_unique<tlsConn>(s, std::move(c), cred, ctx, std::move(target), std::move(in));
}

}  // namespace detail

std::expected<std::unique_ptr<Conn>, Error> Client(std::unique_ptr<Conn> c, const Config& cfg) {
  return detail::ClientWith(detail::SystemSSPI(), std::move(c), cfg);
}

}  // namespace wy::net::tlsdial
