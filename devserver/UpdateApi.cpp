/*
 * Answers update checks and serves downloads from memory, both steered by test hooks. The hooks
 * write the offer and the files, and the public routes read them, so one mutex guards both.
 * Nothing is read from disk: a download exists once a hook has placed it.
 */
#include "UpdateApi.h"

#include <array>

namespace devserver {
namespace {

// Collects six bits per character and emits a byte whenever eight are ready. For "TWFu", T (19)
// and W (22) make 1238 in 12 bits; shifting right by 4 gives 77, 'M', and leaves 4 bits for the
// next byte. Padding and line breaks are skipped, other characters outside the alphabet give
// nullopt, and empty text gives an empty string.
std::optional<std::string> decodeBase64(const std::string& text) {
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t{};
        t.fill(-1);
        const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < alphabet.size(); ++i)
            t[static_cast<unsigned char>(alphabet[i])] = int(i);
        return t;
    }();
    std::string out;
    int buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=' || c == '\n' || c == '\r')
            continue;
        const int value = table[static_cast<unsigned char>(c)];
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 6) | value;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((buffer >> bits) & 0xff));
        }
    }
    // Fewer than eight bits left over are dropped, as with the last 4 bits of "TQ==".
    return out;
}

} // namespace

// The handlers capture this, so the object must outlive the routers it is installed in.
void UpdateApi::install(Router& router) {
    router.add("GET", "/api/v1/app/update-check", [this](const Call& call) { return check(call); });
    router.add("GET", "/downloads/:name", [this](const Call& call) { return download(call); });
}

void UpdateApi::installTestHooks(Router& testRouter) {
    testRouter.add("POST", "/__test/update/offer", [this](const Call& call) {
        std::lock_guard lock(m_mutex);
        if (call.body.empty())
            m_offer.reset();
        else
            m_offer = call.body;
        return Reply::json(200, Json{{"success", true}});
    });
    testRouter.add("POST", "/__test/update/file", [this](const Call& call) {
        File file;
        const auto body = decodeBase64(call.text("base64"));
        // An empty body is accepted, so an entry can consist of a redirect alone.
        if (call.text("name").empty() || !body)
            return Reply::error(400, "BAD_REQUEST", "A file needs a name and a base64 body");
        file.body = *body;
        if (call.body.contains("status") && call.body["status"].is_number_integer())
            file.status = call.body["status"].get<int>();
        if (!call.text("contentType").empty())
            file.contentType = call.text("contentType");
        file.redirect = call.text("redirect");
        // The entry is built before the lock is taken, which keeps decoding out of the locked
        // section.
        std::lock_guard lock(m_mutex);
        // A second upload under the same name replaces the whole entry, including its status and
        // redirect.
        m_files[call.text("name")] = std::move(file);
        return Reply::json(200, Json{{"success", true}});
    });
}

Reply UpdateApi::check(const Call& call) {
    std::lock_guard lock(m_mutex);
    // An offer is sent as it was stored, whatever version the caller reports.
    if (m_offer)
        return Reply::json(200, *m_offer);
    const std::string version = call.param("version").empty() ? "1.0.0" : call.param("version");
    return Reply::json(200, Json{{"latestVersion", version},
                                 {"downloadURL", "https://updates.quorlai.com/linux/QuorlAI.tar.gz"},
                                 {"releaseNotes", nullptr},
                                 {"isRequired", false}});
}

Reply UpdateApi::download(const Call& call) {
    std::lock_guard lock(m_mutex);
    const auto it = m_files.find(call.pathParam("name"));
    if (it == m_files.end())
        return Reply::notFound();
    // This refers into the map, so the lock must be held until the reply is filled.
    const File& file = it->second;
    Reply reply;
    // A redirect wins over the stored status, body and content type.
    if (!file.redirect.empty()) {
        reply.status = 302;
        reply.headers.emplace_back("Location", file.redirect);
        return reply;
    }
    reply.status = file.status;
    reply.body = file.body;
    reply.contentType = file.contentType;
    return reply;
}

} // namespace devserver
