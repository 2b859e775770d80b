#pragma once

// The Schannel calls of the Windows TLS client, gathered in one table so
// that a test can stand in for the system (its post-handshake messages and
// its credential forms cannot all be had from a real peer), and the client
// over such a table.

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
#include <windows.h>
#include <security.h>

#include <expected>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "net/conn.h"
#include "net/tlsdial/tlsdial.h"

namespace wy::net::tlsdial::detail {

struct SSPI {
  ACQUIRE_CREDENTIALS_HANDLE_FN_W AcquireCredentialsHandleW;
  FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
  INITIALIZE_SECURITY_CONTEXT_FN_W InitializeSecurityContextW;
  DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
  QUERY_CONTEXT_ATTRIBUTES_FN_W QueryContextAttributesW;
  ENCRYPT_MESSAGE_FN EncryptMessage;
  DECRYPT_MESSAGE_FN DecryptMessage;
  FREE_CONTEXT_BUFFER_FN FreeContextBuffer;

  // Whether AcquireCredentialsHandleW takes SCH_CREDENTIALS, asked at the
  // first connection; see TakesSCHCredentials.
  std::once_flag formOnce{};
  bool modern = false;  // written once, under formOnce
};

// The system's calls.
SSPI& SystemSSPI();

// Whether s takes SCH_CREDENTIALS (Windows 10 1809 and later: TLS 1.2 and
// 1.3 as the system enables them) rather than only SCHANNEL_CRED (TLS 1.2).
// Asked once per table, by trying; the answer is logged then.
bool TakesSCHCredentials(SSPI& s);

// Client over the calls of s.
std::expected<std::unique_ptr<Conn>, Error> ClientWith(SSPI& s, std::unique_ptr<Conn> c, const Config& cfg);

}  // namespace wy::net::tlsdial::detail
