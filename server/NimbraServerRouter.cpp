#include "NimbraServerRouter.h"

#include "NimbraServerParts.h"

#include <httplib.h>

#include <iostream>

#include <strings.h>

namespace nimbra {

namespace {

bool IsReadOnlyAction(const std::string& AAct) {
    return AAct.empty() || AAct == "GetUserInfo" || AAct == "ListContact" || AAct == "ListTags" ||
           AAct == "GetMessage";
}

// Answers at once and closes the connection: the body stays unread.
httplib::Server::HandlerResponse Refuse(httplib::Response& ARes, const std::string& AMsg, int AStatus) {
    CloseConnectionAfterRequest();
    ARes.set_header("Connection", "close");
    SendResult(ARes, false, AMsg, AStatus);
    return httplib::Server::HandlerResponse::Handled;
}

// Before any page: the body's length must be a plain number within the cap,
// so that no deadline or reader ever sees a sign, an exponent or a length
// beyond it. Bodies are taken as they are sent: a compressed body would be
// inflated by the HTTP library before any size limit could apply.
httplib::Server::HandlerResponse FilterRequest(const httplib::Request& AReq, httplib::Response& ARes,
                                               std::size_t AMaxBody) {
    const std::optional<std::uint64_t> length = ParseContentLength(AReq);
    if (!length)
        return Refuse(ARes, "The request's length is not valid!", 400);
    if (*length > AMaxBody)
        return Refuse(ARes, "The request is too large!", 413);
    const std::string encoding = AReq.get_header_value("Content-Encoding");
    if (encoding.empty() || strcasecmp(encoding.c_str(), "identity") == 0)
        return httplib::Server::HandlerResponse::Unhandled;
    return Refuse(ARes, "Compressed requests are not accepted!", 415);
}

// The form pages take url-encoded forms (or a body without a type, which
// gives no fields); any other kind of body is refused unread.
bool IsFormBody(const httplib::Request& AReq) {
    std::string type = AReq.get_header_value("Content-Type");
    type = type.substr(0, type.find(';'));
    const auto first = type.find_first_not_of(" \t");
    if (first == std::string::npos)
        return true;
    const auto last = type.find_last_not_of(" \t");
    type = type.substr(first, last - first + 1);
    return strcasecmp(type.c_str(), "application/x-www-form-urlencoded") == 0;
}

// The client learns only the kind of failure; the cause goes to the
// server's log.
void AnswerFailure(const httplib::Request& AReq, httplib::Response& ARes, std::exception_ptr AError) {
    std::string what = "internal error";
    std::string cause = "unknown error";
    try {
        if (AError)
            std::rethrow_exception(AError);
    } catch (const TStoreError& e) {
        what = "storage error";
        cause = e.what();
    } catch (const std::exception& e) {
        what = "internal error";
        cause = e.what();
    } catch (...) {
    }
    std::cerr << "nimbra-server: " << AReq.method << ' ' << AReq.path << " failed: " << cause << '\n';
    SendResult(ARes, false, "The service failed (" + what + "), please try again later!", 500);
}

void AnswerHttpError(const httplib::Request&, httplib::Response& ARes) {
    if (!ARes.body.empty())
        return;
    if (ARes.status == 413)
        SendResult(ARes, false, "The request is too large!", 413);
    else if (ARes.status == 404)
        SendResult(ARes, false, "Not found!", 404);
    else
        SendResult(ARes, false, "HTTP error " + std::to_string(ARes.status), ARes.status);
}

} // namespace

TNimbraRouter::TNimbraRouter(httplib::Server& AHttp, const TNimbraServerOptions& AOptions)
    : FHttp(AHttp), FOptions(AOptions) {}

void TNimbraRouter::InstallFilters() {
    FHttp.set_payload_max_length(FOptions.MaxBodyBytes);
    FHttp.set_tcp_nodelay(true);
    FHttp.set_read_timeout(5);
    FHttp.set_write_timeout(5);
    FHttp.set_pre_routing_handler(
        [maxBody = FOptions.MaxBodyBytes](const httplib::Request& req, httplib::Response& res) {
            return FilterRequest(req, res, maxBody);
        });
    FHttp.set_exception_handler(AnswerFailure);
    FHttp.set_error_handler(AnswerHttpError);
}

void TNimbraRouter::Action(const std::string& APath, THandler AHandler) {
    FHttp.Get(APath, [AHandler](const httplib::Request& req, httplib::Response& res) {
        if (!IsReadOnlyAction(req.get_param_value("act")))
            return SendResult(res, false, "This action needs a POST request!", 405);
        AHandler(req, res);
    });
    // POST bodies are read here rather than by the HTTP library, whose own
    // form reading refuses forms above 8 KiB; uploads with photos are larger.
    const std::size_t maxBody = FOptions.MaxBodyBytes;
    FHttp.Post(APath, [AHandler, maxBody](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
        if (!IsFormBody(req)) {
            Refuse(res, "Only form requests are accepted here!", 415);
            return;
        }
        std::string body;
        const bool read = reader([&body, maxBody](const char* data, std::size_t length) {
            if (body.size() + length > maxBody)
                return false;
            body.append(data, length);
            return true;
        });
        if (!read || body.size() > maxBody) {
            CloseConnectionAfterRequest();
            return SendResult(res, false, "The request is too large!", 413);
        }
        httplib::Request full = req;
        const std::string type = req.get_header_value("Content-Type");
        if (strncasecmp(type.c_str(), "application/x-www-form-urlencoded", 33) == 0)
            for (auto& [name, value] : ParseForm(body))
                full.params.emplace(std::move(name), std::move(value));
        full.body = std::move(body);
        AHandler(full, res);
    });
}

void TNimbraRouter::Get(const std::string& APath, THandler AHandler) {
    FHttp.Get(APath, std::move(AHandler));
}

} // namespace nimbra
