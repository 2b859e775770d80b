#define SECURITY_WIN32
#include <windows.h>
#include <winsock2.h>
#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/os.h"
#include "base/win_strings.h"
#include "net/tlsdial/tlsdial.h"

namespace wy::net::tlsdial {
namespace {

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

// The certificates of a PEM text, in a store of their own.
std::expected<HCERTSTORE, Error> pemStore(const std::string& pem) {
  HCERTSTORE st = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (!st) return std::unexpected(Errorf("tlsdial: %v", LastSysError()));
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----", kEnd = "-----END CERTIFICATE-----";
  int n = 0;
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
                               nullptr) &&
          CertAddEncodedCertificateToStore(st, X509_ASN_ENCODING, der.data(), len, CERT_STORE_ADD_ALWAYS,
                                           nullptr))
        n++;
    }
    pos = e;
  }
  if (n == 0) {
    CertCloseStore(st, 0);
    return std::unexpected(Error::New("tlsdial: no certificate in the extra roots"));
  }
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

// Whether the chain's top certificate is one of the extra roots.
bool endsAtExtraRoot(PCCERT_CHAIN_CONTEXT chain, HCERTSTORE extra) {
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

// System roots first; then, if given, the extra roots.
Error verifyServer(PCCERT_CONTEXT leaf, const std::string& host, HCERTSTORE extra) {
  auto chain = buildChain(leaf, nullptr);
  if (!chain) return chain.error();
  // The chain's own status is checked too: not every system's policy
  // reports a chain that ends nowhere.
  DWORD code = chainStatusCode((*chain)->TrustStatus.dwErrorStatus & ~kRevocationUnknown);
  if (code == 0) code = sslPolicy(*chain, host, false);
  CertFreeCertificateChain(*chain);
  if (code == 0) return {};
  Error sys = policyError(code, leaf, host);
  if (!extra) return sys;

  chain = buildChain(leaf, extra);
  if (!chain) return sys;
  // Only an unknown root may be forgiven, and only when it is ours.
  code = chainStatusCode((*chain)->TrustStatus.dwErrorStatus &
                         ~(kRevocationUnknown | CERT_TRUST_IS_UNTRUSTED_ROOT));
  if (code == 0) code = sslPolicy(*chain, host, true);
  if (code == 0 && !endsAtExtraRoot(*chain, extra)) code = static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  const bool trusted = code == 0;
  CertFreeCertificateChain(*chain);
  if (trusted) return {};
  Error second = policyError(code, leaf, host);
  if (second.Message() == sys.Message()) return sys;
  return Error::Wrap(Sprintf("%s (extra roots: %s)", sys.Message(), second.Message()), sys);
}

class tlsConn final : public ForwardingConn {
 public:
  tlsConn(std::unique_ptr<Conn> c, CredHandle cred, CtxtHandle ctx, std::string leftover)
      : ForwardingConn(std::move(c)), cred_(cred), ctx_(ctx), enc_(std::move(leftover)) {
    QueryContextAttributesW(&ctx_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
  }
  ~tlsConn() override {
    DeleteSecurityContext(&ctx_);
    FreeCredentialsHandle(&cred_);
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
        SECURITY_STATUS s = DecryptMessage(&ctx_, &d, 0, nullptr);
        if (s == SEC_E_OK) {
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
          if (alert && got == 0) eof_ = true;
          continue;
        }
        if (s == SEC_I_CONTEXT_EXPIRED) {
          eof_ = true;  // the peer's closing message
          continue;
        }
        if (s == SEC_I_RENEGOTIATE) return std::unexpected(Error::New("tls: renegotiation is not supported"));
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
      SECURITY_STATUS s = EncryptMessage(&ctx_, 0, &d, 0);
      if (s != SEC_E_OK) return std::unexpected(secError("encrypt", s));
      auto w = c_->Write(std::string_view(rec.data(), b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer));
      if (!w) return std::unexpected(w.error());
      off += n;
    }
    return off;
  }

 private:
  CredHandle cred_;
  CtxtHandle ctx_;
  SecPkgContext_StreamSizes sizes_{};
  std::string enc_;    // received, not yet decrypted
  std::string plain_;  // decrypted, not yet read
  bool eof_ = false;
};

// Sends a token Schannel produced, and frees it.
Error sendToken(Conn& c, SecBuffer& out) {
  Error err;
  if (out.pvBuffer && out.cbBuffer > 0) {
    auto w = c.Write(std::string_view(static_cast<char*>(out.pvBuffer), out.cbBuffer));
    if (!w) err = w.error();
  }
  if (out.pvBuffer) FreeContextBuffer(out.pvBuffer);
  out.pvBuffer = nullptr;
  out.cbBuffer = 0;
  return err;
}

}  // namespace

std::expected<std::unique_ptr<Conn>, Error> Client(std::unique_ptr<Conn> c, const Config& cfg) {
  if (cfg.ServerName.empty()) return std::unexpected(Error::New("tlsdial: no server name"));
  HCERTSTORE extra = nullptr;
  if (!cfg.ExtraRootsPEM.empty()) {
    auto st = pemStore(cfg.ExtraRootsPEM);
    if (!st) return std::unexpected(st.error());
    extra = *st;
  }
  struct closer {
    HCERTSTORE s;
    ~closer() {
      if (s) CertCloseStore(s, 0);
    }
  } closeExtra{extra};

  // The system's own check is off so that ours (below) can add the extra
  // roots; ours always runs before any data is sent.
  SCHANNEL_CRED sc{};
  sc.dwVersion = SCHANNEL_CRED_VERSION;
  sc.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  sc.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
  CredHandle cred;
  TimeStamp expiry;
  SECURITY_STATUS s =
      AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                &sc, nullptr, nullptr, &cred, &expiry);
  if (s != SEC_E_OK) return std::unexpected(secError("credentials", s));

  std::wstring target = Utf8ToWide(cfg.ServerName);
  CtxtHandle ctx;
  bool haveCtx = false;
  std::string in;
  Error err;
  auto readMore = [&]() -> Error {
    char buf[8192];
    auto n = c->Read(buf);
    if (!n) return Is(n.error(), ErrEOF) ? Errorf("tls: handshake: %w", ErrUnexpectedEOF) : n.error();
    in.append(buf, *n);
    return {};
  };
  for (bool first = true;; first = false) {
    SecBuffer inBuf[2]{};
    inBuf[0] = {static_cast<unsigned long>(in.size()), SECBUFFER_TOKEN, in.data()};
    inBuf[1] = {0, SECBUFFER_EMPTY, nullptr};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inBuf};
    SecBuffer outBuf[1]{};
    outBuf[0] = {0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outBuf};
    DWORD outFlags = 0;
    // An IP literal is no name to send in the hello.
    wchar_t* name = isIP(cfg.ServerName) ? nullptr : target.data();
    s = InitializeSecurityContextW(&cred, first ? nullptr : &ctx, name, kContextFlags, 0, 0,
                                   first ? nullptr : &inDesc, 0, first ? &ctx : nullptr, &outDesc, &outFlags,
                                   nullptr);
    if (first) haveCtx = s == SEC_I_CONTINUE_NEEDED || s == SEC_E_OK;
    if (s == SEC_E_INCOMPLETE_MESSAGE) {
      if (in.size() > kMaxHandshakeBuffer) {
        err = Error::New("tls: handshake message too long");
        break;
      }
      if ((err = readMore())) break;
      continue;
    }
    if (Error werr = sendToken(*c, outBuf[0]); werr && !err) err = werr;
    if (err) break;
    if (s == SEC_E_OK || s == SEC_I_CONTINUE_NEEDED || s == SEC_I_INCOMPLETE_CREDENTIALS) {
      if (!first && inBuf[1].BufferType == SECBUFFER_EXTRA) {
        in.erase(0, in.size() - inBuf[1].cbBuffer);
      } else if (!first) {
        in.clear();
      }
    }
    if (s == SEC_E_OK) break;
    if (s == SEC_I_INCOMPLETE_CREDENTIALS) continue;  // no client certificate: go on without one
    if (s != SEC_I_CONTINUE_NEEDED) {
      err = secError("handshake", s);
      break;
    }
    if (in.empty() && (err = readMore())) break;
  }

  if (!err) {
    PCCERT_CONTEXT leaf = nullptr;
    s = QueryContextAttributesW(&ctx, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf);
    if (s != SEC_E_OK || !leaf) {
      err = Error::New("tls: server sent no certificate");
    } else {
      if (Error verr = verifyServer(leaf, cfg.ServerName, extra))
        err = Errorf("tls: failed to verify certificate: %w", verr);
      CertFreeCertificateContext(leaf);
    }
  }
  if (err) {
    if (haveCtx) DeleteSecurityContext(&ctx);
    FreeCredentialsHandle(&cred);
    c->Close();
    return std::unexpected(err);
  }
  return std::make_unique<tlsConn>(std::move(c), cred, ctx, std::move(in));
}

}  // namespace wy::net::tlsdial
