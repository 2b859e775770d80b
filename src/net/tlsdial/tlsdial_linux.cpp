#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "net/tlsdial/openssl_linux.h"
#include "net/tlsdial/tlsdial.h"

namespace wy::net::tlsdial {
namespace detail {
namespace {

int bioWrite(BIO* b, const char* p, int n) {
  auto* s = static_cast<ConnBIOState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  auto w = s->c->Write(std::string_view(p, static_cast<size_t>(n)));
  if (!w) {
    s->err = w.error();
    return -1;
  }
  return static_cast<int>(*w);
}

int bioRead(BIO* b, char* p, int n) {
  auto* s = static_cast<ConnBIOState*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  auto r = s->c->Read(std::span<char>(p, static_cast<size_t>(n)));
  if (!r) {
    if (Is(r.error(), ErrEOF)) {
      s->eof = true;
      return 0;
    }
    s->err = r.error();
    return -1;
  }
  return static_cast<int>(*r);
}

long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* connMethod() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "wy conn");
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, bioCtrl);
    BIO_meth_set_create(m, bioCreate);
    return m;
  }();
  return m;
}

}  // namespace

BIO* NewConnBIO(ConnBIOState* s) {
  BIO* b = BIO_new(connMethod());
  BIO_set_data(b, s);
  return b;
}

std::string OpenSSLError() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace detail

namespace {

using detail::ConnBIOState;
using detail::OpenSSLError;

template <class T, void (*F)(T*)>
struct deleter {
  void operator()(T* p) const { F(p); }
};
using storePtr = std::unique_ptr<X509_STORE, deleter<X509_STORE, X509_STORE_free>>;
using storeCtxPtr = std::unique_ptr<X509_STORE_CTX, deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

bool isIP(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The names a certificate is valid for, as the error text lists them.
std::string certNames(X509* cert) {
  std::vector<std::string> names;
  auto* gens = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; gens && i < sk_GENERAL_NAME_num(gens); i++) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(gens, i);
    if (g->type == GEN_DNS) {
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                         static_cast<size_t>(ASN1_STRING_length(g->d.dNSName)));
    } else if (g->type == GEN_IPADD) {
      char buf[64] = "";
      int len = ASN1_STRING_length(g->d.iPAddress);
      inet_ntop(len == 16 ? AF_INET6 : AF_INET, ASN1_STRING_get0_data(g->d.iPAddress), buf, sizeof buf);
      names.emplace_back(buf);
    }
  }
  GENERAL_NAMES_free(gens);
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

Error verifyError(int code, X509* leaf, const std::string& host) {
  switch (code) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_CERT_UNTRUSTED:
      return ErrUnknownAuthority;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_HAS_EXPIRED:
      return Errorf("x509: certificate has expired or is not yet valid (%s)",
                    X509_verify_cert_error_string(code));
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return Errorf("x509: certificate is valid for %s, not %s", certNames(leaf), host);
    default:
      return Errorf("x509: %s", X509_verify_cert_error_string(code));
  }
}

// The system's trust roots, loaded once.
X509_STORE* systemRoots() {
  static X509_STORE* s = [] {
    X509_STORE* st = X509_STORE_new();
    X509_STORE_set_default_paths(st);
    ERR_clear_error();
    return st;
  }();
  return s;
}

std::expected<storePtr, Error> extraRoots(const std::string& pem) {
  storePtr st(X509_STORE_new());
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int n = 0;
  while (X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(st.get(), x);
    X509_free(x);
    n++;
  }
  BIO_free(b);
  ERR_clear_error();
  if (n == 0) return std::unexpected(Error::New("tlsdial: no certificate in the extra roots"));
  return st;
}

// One chain check of leaf (with the peer's other certificates) against store.
Error verifyAgainst(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted, const std::string& host) {
  storeCtxPtr ctx(X509_STORE_CTX_new());
  if (!X509_STORE_CTX_init(ctx.get(), store, leaf, untrusted)) return Errorf("x509: %s", OpenSSLError());
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  if (isIP(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  }
  if (X509_verify_cert(ctx.get()) == 1) return {};
  return verifyError(X509_STORE_CTX_get_error(ctx.get()), leaf, host);
}

struct verifyState {
  std::string host;
  X509_STORE* extra = nullptr;
  Error err;
};

// Replaces OpenSSL's own check during the handshake: system roots, then the
// extra roots; a failure aborts the handshake with the system's reason.
int verifyCallback(X509_STORE_CTX* sctx, void* arg) {
  auto* vs = static_cast<verifyState*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(sctx);
  STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(sctx);
  if (!leaf) {
    vs->err = Error::New("tls: server sent no certificate");
    return 0;
  }
  Error sys = verifyAgainst(systemRoots(), leaf, untrusted, vs->host);
  if (!sys) return 1;
  if (vs->extra) {
    Error extra = verifyAgainst(vs->extra, leaf, untrusted, vs->host);
    if (!extra) return 1;
    if (extra.Message() != sys.Message()) {
      vs->err = Error::Wrap(Sprintf("%s (extra roots: %s)", sys.Message(), extra.Message()), sys);
      return 0;
    }
  }
  vs->err = sys;
  return 0;
}

class tlsConn final : public ForwardingConn {
 public:
  tlsConn(std::unique_ptr<Conn> c, SSL_CTX* ctx, SSL* ssl, std::unique_ptr<ConnBIOState> bio)
      : ForwardingConn(std::move(c)), ctx_(ctx), ssl_(ssl), bio_(std::move(bio)) {}
  ~tlsConn() override {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }

  std::expected<size_t, Error> Read(std::span<char> p) override {
    if (p.empty()) return 0;
    int n = SSL_read(ssl_, p.data(), static_cast<int>(std::min<size_t>(p.size(), 1 << 30)));
    if (n > 0) return static_cast<size_t>(n);
    return std::unexpected(ioError(n));
  }

  std::expected<size_t, Error> Write(std::string_view p) override {
    size_t off = 0;
    while (off < p.size()) {
      int n = SSL_write(ssl_, p.data() + off, static_cast<int>(std::min<size_t>(p.size() - off, 1 << 30)));
      if (n <= 0) return std::unexpected(ioError(n));
      off += static_cast<size_t>(n);
    }
    return off;
  }

  void CloseWrite() override {
    SSL_shutdown(ssl_);
    c_->CloseWrite();
  }

 private:
  Error ioError(int n) {
    int e = SSL_get_error(ssl_, n);
    if (e == SSL_ERROR_ZERO_RETURN) return ErrEOF;
    if (bio_->err) {
      ERR_clear_error();
      return bio_->err;
    }
    // The peer ended the stream without the closing message: taken as the
    // end, as servers that close after a response commonly do.
    if (bio_->eof) {
      ERR_clear_error();
      return ErrEOF;
    }
    return Errorf("tls: %s", OpenSSLError());
  }

  SSL_CTX* ctx_;
  SSL* ssl_;
  std::unique_ptr<ConnBIOState> bio_;
};

}  // namespace

namespace detail {

std::unique_ptr<Conn> NewTLSConn(std::unique_ptr<Conn> c, SSL_CTX* ctx, SSL* ssl,
                                 std::unique_ptr<ConnBIOState> bio) {
  return std::make_unique<tlsConn>(std::move(c), ctx, ssl, std::move(bio));
}

std::unique_ptr<Conn> ServerForTest(std::unique_ptr<Conn> c, const std::string& certFile,
                                    const std::string& keyFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_clear_error();
    SSL_CTX_free(ctx);
    return nullptr;
  }
  SSL* ssl = SSL_new(ctx);
  auto bio = std::make_unique<ConnBIOState>();
  bio->c = c.get();
  BIO* b = NewConnBIO(bio.get());
  SSL_set_bio(ssl, b, b);
  if (SSL_accept(ssl) != 1) {
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return NewTLSConn(std::move(c), ctx, ssl, std::move(bio));
}

}  // namespace detail

std::expected<std::unique_ptr<Conn>, Error> Client(std::unique_ptr<Conn> c, const Config& cfg) {
  if (cfg.ServerName.empty()) return std::unexpected(Error::New("tlsdial: no server name"));
  verifyState vs{cfg.ServerName, nullptr, {}};
  storePtr extra;
  if (!cfg.ExtraRootsPEM.empty()) {
    auto st = extraRoots(cfg.ExtraRootsPEM);
    if (!st) return std::unexpected(st.error());
    extra = std::move(*st);
    vs.extra = extra.get();
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return std::unexpected(Errorf("tls: %s", OpenSSLError()));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verifyCallback, &vs);
  SSL* ssl = SSL_new(ctx);
  // The check's state lives on this stack: no second handshake may call it later.
  SSL_set_options(ssl, SSL_OP_NO_RENEGOTIATION);
  auto bio = std::make_unique<ConnBIOState>();
  bio->c = c.get();
  BIO* b = detail::NewConnBIO(bio.get());
  SSL_set_bio(ssl, b, b);
  if (!isIP(cfg.ServerName)) SSL_set_tlsext_host_name(ssl, cfg.ServerName.c_str());
  int rc = SSL_connect(ssl);
  SSL_CTX_set_cert_verify_callback(ctx, nullptr, nullptr);
  if (rc != 1) {
    Error err;
    if (vs.err) {
      err = Errorf("tls: failed to verify certificate: %w", vs.err);
    } else if (bio->err) {
      err = bio->err;
    } else if (bio->eof) {
      err = Errorf("tls: handshake: %w", ErrUnexpectedEOF);
    } else {
      err = Errorf("tls: handshake: %s", OpenSSLError());
    }
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    c->Close();
    return std::unexpected(err);
  }
  return detail::NewTLSConn(std::move(c), ctx, ssl, std::move(bio));
}

}  // namespace wy::net::tlsdial
