// TLS with OpenSSL over net::Conn: a BIO whose reads and writes are the
// connection's, so deadlines and Close work as on a plain connection.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <mutex>

#include "base/fmt.h"
#include "tools/logcatcher/tls.h"

namespace wy::tools::logcatcher {
namespace {

std::string sslError(std::string_view what) {
  std::string out(what);
  unsigned long e = ERR_get_error();
  if (e == 0) return out;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return out + ": " + buf;
}

int connWrite(BIO* b, const char* data, size_t n, size_t* written) {
  auto* c = static_cast<net::Conn*>(BIO_get_data(b));
  auto w = c->Write(std::string_view(data, n));
  if (!w) return 0;
  *written = *w;
  return 1;
}

int connRead(BIO* b, char* data, size_t n, size_t* read) {
  auto* c = static_cast<net::Conn*>(BIO_get_data(b));
  auto r = c->Read(std::span<char>(data, n));
  if (!r) return 0;  // end of stream or error: the TLS layer ends too
  *read = *r;
  return 1;
}

long connCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int connCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* connMethod() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "wy conn");
    BIO_meth_set_write_ex(bm, connWrite);
    BIO_meth_set_read_ex(bm, connRead);
    BIO_meth_set_ctrl(bm, connCtrl);
    BIO_meth_set_create(bm, connCreate);
    return bm;
  }();
  return m;
}

// One TLS session over a connection. Read and Write come from the one task
// that serves the connection; Close may come from any task and only ends the
// connection underneath.
class tlsConn final : public net::Conn {
 public:
  tlsConn(SSL_CTX* ctx, std::unique_ptr<net::Conn> c, bool server) : c_(std::move(c)) {
    ssl_ = SSL_new(ctx);
    BIO* b = BIO_new(connMethod());
    BIO_set_data(b, c_.get());
    SSL_set_bio(ssl_, b, b);
    if (server) {
      SSL_set_accept_state(ssl_);
    } else {
      SSL_set_connect_state(ssl_);
    }
  }
  ~tlsConn() override {
    c_->Close();
    SSL_free(ssl_);
  }

  SSL* ssl() { return ssl_; }

  Error Handshake() {
    ERR_clear_error();
    if (SSL_do_handshake(ssl_) == 1) return {};
    std::string msg = sslError("tls handshake");
    long v = SSL_get_verify_result(ssl_);
    if (v != X509_V_OK) msg += Sprintf(" (%s)", X509_verify_cert_error_string(v));
    return Error::New(msg);
  }

  std::expected<size_t, Error> Read(std::span<char> p) override {
    if (p.empty()) return 0;
    ERR_clear_error();
    size_t n = 0;
    if (SSL_read_ex(ssl_, p.data(), p.size(), &n) == 1) return n;
    const int e = SSL_get_error(ssl_, 0);
    if (closed_) return std::unexpected(ErrClosed);
    if (e == SSL_ERROR_ZERO_RETURN) return std::unexpected(ErrEOF);
    if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return std::unexpected(ErrEOF);
    return std::unexpected(Error::New(sslError("tls read")));
  }

  std::expected<size_t, Error> Write(std::string_view p) override {
    size_t off = 0;
    ERR_clear_error();
    while (off < p.size()) {
      size_t n = 0;
      if (SSL_write_ex(ssl_, p.data() + off, p.size() - off, &n) != 1) {
        if (closed_) return std::unexpected(ErrClosed);
        return std::unexpected(Error::New(sslError("tls write")));
      }
      off += n;
    }
    return off;
  }

  void Close() override {
    closed_ = true;
    c_->Close();
  }
  void CloseWrite() override {
    SSL_shutdown(ssl_);
    c_->CloseWrite();
  }
  std::string LocalAddr() const override { return c_->LocalAddr(); }
  std::string RemoteAddr() const override { return c_->RemoteAddr(); }
  void SetReadDeadline(std::chrono::steady_clock::time_point t) override { c_->SetReadDeadline(t); }
  void SetWriteDeadline(std::chrono::steady_clock::time_point t) override { c_->SetWriteDeadline(t); }

 private:
  std::unique_ptr<net::Conn> c_;
  SSL* ssl_ = nullptr;
  std::atomic<bool> closed_{false};
};

class sslServer final : public TLSServer {
 public:
  explicit sslServer(SSL_CTX* ctx) : ctx_(ctx) {}
  ~sslServer() override { SSL_CTX_free(ctx_); }
  std::unique_ptr<net::Conn> Wrap(std::unique_ptr<net::Conn> c) override {
    return std::make_unique<tlsConn>(ctx_, std::move(c), true);
  }

 private:
  SSL_CTX* ctx_;
};

}  // namespace

std::expected<std::unique_ptr<TLSServer>, Error> NewTLSServer(const std::string& certFile,
                                                              const std::string& keyFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return std::unexpected(Error::New(sslError("tls context")));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
    SSL_CTX_free(ctx);
    return std::unexpected(Error::New(sslError(Sprintf("certificate %s", certFile))));
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    SSL_CTX_free(ctx);
    return std::unexpected(Error::New(sslError(Sprintf("key %s", keyFile))));
  }
  return std::make_unique<sslServer>(ctx);
}

std::expected<std::unique_ptr<net::Conn>, Error> TLSClient(std::unique_ptr<net::Conn> c,
                                                           const std::string& caFile,
                                                           const std::string& host) {
  // One context per call: tests make few connections, and each may trust a
  // different authority.
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  if (!ctx) return std::unexpected(Error::New(sslError("tls context")));
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(ctx.get(), caFile.c_str(), nullptr) != 1) {
    return std::unexpected(Error::New(sslError(Sprintf("authority %s", caFile))));
  }
  auto t = std::make_unique<tlsConn>(ctx.get(), std::move(c), false);
  X509_VERIFY_PARAM* param = SSL_get0_param(t->ssl());
  if (host.find_first_not_of("0123456789.") == std::string::npos) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    SSL_set_tlsext_host_name(t->ssl(), host.c_str());
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  }
  if (Error err = t->Handshake()) return std::unexpected(err);
  return t;
}

}  // namespace wy::tools::logcatcher
