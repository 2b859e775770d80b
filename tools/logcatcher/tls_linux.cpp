// The catcher's HTTPS side: OpenSSL over net::Conn, with the BIO and the
// connection type that the upload client's TLS uses.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/fmt.h"
#include "net/tlsdial/openssl_linux.h"
#include "tools/logcatcher/tls.h"

namespace wy::tools::logcatcher {
namespace {

using net::tlsdial::detail::ConnBIOState;

class sslServer final : public TLSServer {
 public:
  explicit sslServer(SSL_CTX* ctx) : ctx_(ctx) {}
  ~sslServer() override { SSL_CTX_free(ctx_); }

  std::unique_ptr<net::Conn> Wrap(std::unique_ptr<net::Conn> c) override {
    auto bio = std::make_unique<ConnBIOState>();
    bio->c = c.get();
    SSL* ssl = SSL_new(ctx_);
    BIO* b = net::tlsdial::detail::NewConnBIO(bio.get());
    SSL_set_bio(ssl, b, b);
    // The handshake runs on the first read, on the connection's own task.
    SSL_set_accept_state(ssl);
    SSL_CTX_up_ref(ctx_);  // the connection owns a reference
    return net::tlsdial::detail::NewTLSConn(std::move(c), ctx_, ssl, std::move(bio));
  }

 private:
  SSL_CTX* ctx_;
};

}  // namespace

std::expected<std::unique_ptr<TLSServer>, Error> NewTLSServer(const std::string& certFile,
                                                              const std::string& keyFile) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) return std::unexpected(Error::New("tls context: " + net::tlsdial::detail::OpenSSLError()));
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
    SSL_CTX_free(ctx);
    return std::unexpected(Errorf("certificate %s: %s", certFile, net::tlsdial::detail::OpenSSLError()));
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    SSL_CTX_free(ctx);
    return std::unexpected(Errorf("key %s: %s", keyFile, net::tlsdial::detail::OpenSSLError()));
  }
  return std::make_unique<sslServer>(ctx);
}

}  // namespace wy::tools::logcatcher
