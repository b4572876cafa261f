#pragma once

#include "NimbraServer.h"

#include <functional>
#include <string>

namespace nimbra {

// Puts the service's pages on the HTTP library's server: the handlers for
// compressed bodies, failures and errors once, then the pages of each area.
class TNimbraRouter {
public:
    using THandler = std::function<void(const httplib::Request&, httplib::Response&)>;

    TNimbraRouter(httplib::Server& AHttp, const TNimbraServerOptions& AOptions);

    // Limits, time-outs, and the replies to compressed bodies, failed
    // handlers and HTTP errors.
    void InstallFilters();
    // An action page ("act=..."): a GET serves only actions that change
    // nothing; a POST's body is read here (form fields become parameters).
    void Action(const std::string& APath, THandler AHandler);
    // A page that only reads.
    void Get(const std::string& APath, THandler AHandler);

private:
    httplib::Server& FHttp;
    const TNimbraServerOptions& FOptions;
};

} // namespace nimbra
