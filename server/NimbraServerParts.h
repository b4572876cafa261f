#pragma once

// What the parts of the HTTP service share: replies, request reading, the
// account rules and the connection's control. Not for use outside server/.

#include "NimbraPages.h"
#include "NimbraServer.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace httplib {
class Server;
} // namespace httplib

namespace nimbra {

inline const char* const kSessionCookie = "NimbraSession";

void SendJson(httplib::Response& ARes, std::string AText, int AStatus = 200);
void SendResult(httplib::Response& ARes, bool ASuccess, const std::string& AMsg, int AStatus = 200);
void SendHtml(httplib::Response& ARes, const std::string& AHtml, int AStatus = 200);

// An application/x-www-form-urlencoded body as name/value pairs in order.
std::vector<std::pair<std::string, std::string>> ParseForm(std::string_view ABody);
std::optional<std::string> Param(const httplib::Request& AReq, const char* AName);
std::string CookieValue(const httplib::Request& AReq, const std::string& AName);
TPageLang RequestLanguage(const httplib::Request& AReq);
// The client's address: the peer's, or, when the peer is a trusted proxy,
// the last address of X-Forwarded-For (the one that proxy saw).
std::string ClientAddress(const httplib::Request& AReq, const std::vector<std::string>& AProxies);

bool HasControlChars(const std::string& AText);
// A member of the uploaded JSON that should be an integer; digits in a
// string are taken too, as the client's own readers do.
std::optional<std::int64_t> JsonInt(const nlohmann::json& AValue);
// True when the JSON text opens more than AMaxDepth arrays and objects
// inside each other (strings are skipped). Checked before parsing, so that
// a body of brackets costs neither time nor memory.
bool JsonNestedDeeperThan(std::string_view AText, std::size_t AMaxDepth);
// A name of the upgrade folder: letters, digits, '.', '_', '-', not
// starting with '.', no "..", at most 128 characters.
bool IsPlainFileName(const std::string& AName);

// Account rules; each returns an empty text or the reason.
std::string ValidateName(const std::string& AName);
std::string ValidatePassword(const std::string& APassword);
std::string ValidateProfile(const std::string& ANickName, const std::string& AEmail);
// The account name as the lock after wrong passwords counts it: ASCII
// letters in lower case; a name that is no valid text (no account can have
// it) by its bytes in hex.
std::string LoginKey(const std::string& AName);

// Runs a routine when the scope ends, also when a store error leaves it.
template <typename TFn> class TScopeExit {
public:
    explicit TScopeExit(TFn AFn) : FFn(std::move(AFn)) {}
    ~TScopeExit() { FFn(); }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

private:
    TFn FFn;
};

// A request's body length: 0 without the header; empty when the header is
// not a plain decimal number (no sign, no space, no exponent) or its copies
// disagree. A number beyond 64 bits gives UINT64_MAX.
std::optional<std::uint64_t> ParseContentLength(const httplib::Request& AReq);
std::optional<std::uint64_t> ParseDecimalLength(std::string_view AText);
// The time ABytes take at ABytesPerSecond, at most this many seconds: a
// deadline built from a client's figures never overflows.
inline constexpr std::uint64_t kMaxTransferAllowanceSeconds = 7 * 24 * 3600;
std::chrono::steady_clock::duration SaturatingRateTime(std::uint64_t ABytes, std::uint64_t ABytesPerSecond);

// The HTTP library's server with connections that keep time limits of
// their own (see NimbraServerHttp.cpp).
std::unique_ptr<httplib::Server> NewNimbraHttpServer(const TNimbraServerOptions& AOptions);
// Serves one connection of a server made by NewNimbraHttpServer on the
// calling thread and closes the socket.
bool ServeNimbraConnection(httplib::Server& AHttp, int ASocket);
// Closes the connection of the request being served once it is answered
// (its body stays unread).
void CloseConnectionAfterRequest();

} // namespace nimbra
