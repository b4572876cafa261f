/*
 * Serves the files of the configured upgrade folder over HTTP. The route passes the rest of the
 * URL to UpgradeFile, which checks the name piece by piece, resolves it on disk, confirms that the
 * result lies under the folder and only then opens it. Each refusal there gives the same 404, so
 * the reply does not tell a bad name from an absent file. The body is streamed by a callback that
 * runs after the method has returned.
 */
#include "NimbraServerParts.h"
#include "NimbraServerRouter.h"

#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace nimbra {

void TNimbraServer::RouteUpgrade(TNimbraRouter& ARouter) {
    ARouter.Get("/korvanta/Update/Win32/(.+)",
                [this](const httplib::Request& req, httplib::Response& res) { UpgradeFile(req, res); });
}

void TNimbraServer::UpgradeFile(const httplib::Request& AReq, httplib::Response& ARes) {
    namespace fs = std::filesystem;
    if (FOptions.UpgradeDir.empty())
        return SendResult(ARes, false, "Not found!", 404);
    // Only plain names, at most three levels: no "..", no hidden files.
    const std::string rel = AReq.matches[1];
    fs::path path = FOptions.UpgradeDir;
    int depth = 0;
    std::size_t pos = 0;
    // For "Win/app.zip" the pieces are "Win" (pos 0, end 3) and "app.zip" (pos 4, end 11); pos 12
    // then ends the loop. The <= also puts the empty piece after a trailing slash through the
    // check.
    while (pos <= rel.size()) {
        std::size_t end = rel.find('/', pos);
        if (end == std::string::npos)
            end = rel.size();
        const std::string part = rel.substr(pos, end - pos);
        if (++depth > 3 || !IsPlainFileName(part))
            return SendResult(ARes, false, "Not found!", 404);
        path /= part;
        pos = end + 1;
    }
    std::error_code ec;
    const fs::path root = fs::canonical(FOptions.UpgradeDir, ec);
    // canonical follows symbolic links, so a link is judged by its target.
    const fs::path real = ec ? fs::path() : fs::canonical(path, ec);
    if (ec || !fs::is_regular_file(real, ec))
        return SendResult(ARes, false, "Not found!", 404);
    // Paths compare by whole components: "/srv/up" is not taken for a parent of "/srv/upgrade".
    const auto [rootEnd, mis] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    (void)mis;
    if (rootEnd != root.end())
        return SendResult(ARes, false, "Not found!", 404);
    const auto size = fs::file_size(real, ec);
    // Shared, because the callback must be copyable and keep the stream open.
    auto file = std::make_shared<std::ifstream>(real, std::ios::binary);
    if (ec || !*file)
        return SendResult(ARes, false, "Not found!", 404);
    const std::string ext = real.extension().string();
    const char* type = ext == ".xml"   ? "application/xml"
                       : ext == ".zip" ? "application/zip"
                                       : "application/octet-stream";
    ARes.set_header("Cache-Control", "no-cache");
    ARes.set_content_provider(static_cast<std::size_t>(size), type,
                              [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  char buf[64 * 1024];
                                  // A short read leaves failbit set, which would make the next
                                  // seekg fail.
                                  file->clear();
                                  file->seekg(static_cast<std::streamoff>(offset));
                                  const auto want =
                                      static_cast<std::streamsize>(std::min(length, sizeof buf));
                                  file->read(buf, want);
                                  const auto got = file->gcount();
                                  if (got <= 0)
                                      return false;
                                  sink.write(buf, static_cast<std::size_t>(got));
                                  return true;
                              });
}

} // namespace nimbra
