#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace quorlai {

// Reply of the simple endpoints; callers take it as sent, `success` false included.
struct MessageResponse {
    std::optional<QString> message;
    std::optional<bool> success;

    static MessageResponse fromJson(const nlohmann::json& json);
};

} // namespace quorlai
