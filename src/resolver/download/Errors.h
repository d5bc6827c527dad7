#pragma once
// The failures of connections and transfers, named as the platform's kinds so that the words
// of a download error ("Caught java.net.ConnectException (...) while downloading ...") read the
// same whatever client sits below, and the helpers that tell failures apart: fatal ones pass
// every handler, input/output ones may be remembered as "not found", transient ones get another
// attempt.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/Exception.h"

namespace quarry::cache {

#define QUARRY_DOWNLOAD_ERROR(Name, Base, Dotted)                                 \
  class Name : public Base {                                                      \
   public:                                                                        \
    explicit Name(const std::string& message, std::exception_ptr cause = nullptr) \
        : Base(message, std::move(cause)) {}                                      \
    std::string_view typeName() const noexcept override { return Dotted; }        \
  };

QUARRY_DOWNLOAD_ERROR(SocketException, zarn::base::IoException, "java.net.SocketException")
QUARRY_DOWNLOAD_ERROR(ConnectException, SocketException, "java.net.ConnectException")
QUARRY_DOWNLOAD_ERROR(UnknownHostException, zarn::base::IoException,
                      "java.net.UnknownHostException")
QUARRY_DOWNLOAD_ERROR(SocketTimeoutException, zarn::base::IoException,
                      "java.net.SocketTimeoutException")
QUARRY_DOWNLOAD_ERROR(ProtocolException, zarn::base::IoException, "java.net.ProtocolException")
QUARRY_DOWNLOAD_ERROR(SslException, zarn::base::IoException, "javax.net.ssl.SSLException")
QUARRY_DOWNLOAD_ERROR(SslHandshakeException, SslException, "javax.net.ssl.SSLHandshakeException")
QUARRY_DOWNLOAD_ERROR(SslPeerUnverifiedException, SslException,
                      "javax.net.ssl.SSLPeerUnverifiedException")
QUARRY_DOWNLOAD_ERROR(EofException, zarn::base::IoException, "java.io.EOFException")
QUARRY_DOWNLOAD_ERROR(ZipException, zarn::base::IoException, "java.util.zip.ZipException")
// A "Location" that is not a URI reference: "<reason> at index <i>: <input>".
QUARRY_DOWNLOAD_ERROR(UriSyntaxException, zarn::base::Exception, "java.net.URISyntaxException")
// The too-many-redirections failure, a plain failure of no dedicated kind.
QUARRY_DOWNLOAD_ERROR(RedirectionLimitException, zarn::base::Exception, "java.lang.Exception")

#undef QUARRY_DOWNLOAD_ERROR

namespace internal {

// The failure's kind as the messages name it: the dotted type name of our exceptions, the
// C++ type of others.
std::string failureTypeName(const std::exception_ptr& e);
// The failure's message; nothing for a failure without one (an empty message counts as none).
std::optional<std::string> failureMessage(const std::exception_ptr& e);
// "<kind>: <message>", or the kind alone.
std::string failureText(const std::exception_ptr& e);

// Failures that mean the process itself is in trouble (memory, code that cannot be linked):
// they are neither mapped to artifact errors nor absorbed.
bool isFatal(const std::exception_ptr& e);
// Input/output failures: files, sockets, TLS, time-outs, protocol errors.
bool isIoFailure(const std::exception_ptr& e);
// Failures another attempt may mend: broken or refused connections and TLS failures. Time-outs
// are not among them (they have waited long enough already).
bool isTransientTransportFailure(const std::exception_ptr& e);
// The platform's file-not-found failure.
bool isFileNotFound(const std::exception_ptr& e);

}  // namespace internal

}  // namespace quarry::cache
