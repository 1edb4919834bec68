#pragma once

#include "Http.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace devserver {

// The app's update check, GET /api/v1/app/update-check, and the packages it offers under /downloads/.
// Without an offer set by a test the service offers the asking version itself (nothing newer).
// Test hooks: POST /__test/update/offer takes the reply body to send (an empty object restores the
// default); POST /__test/update/file {name, base64, status?, contentType?, redirect?} places a download.
class UpdateApi {
public:
    void install(Router& router);
    void installTestHooks(Router& testRouter);

private:
    struct File {
        int status = 200;
        std::string body;
        std::string contentType = "application/octet-stream";
        std::string redirect;
    };

    Reply check(const Call& call);
    Reply download(const Call& call);

    std::mutex m_mutex;
    std::optional<Json> m_offer;
    std::map<std::string, File> m_files;
};

} // namespace devserver
