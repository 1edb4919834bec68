#pragma once

#include "api/LenientDecoding.h"
#include "api/UserResponse.h"

#include <nlohmann/json.hpp>

namespace quorlai {

// The account endpoints wrap their record in "data", which must be there.
template <typename T> struct AccountDataEnvelope {
    T data;

    static AccountDataEnvelope fromJson(const nlohmann::json& json) {
        return AccountDataEnvelope{decode::requiredRecord<T>(json, "data")};
    }
};

// The content of the profile edit's reply.
struct ProfileUpdatePayload {
    UserResponse user;

    static ProfileUpdatePayload fromJson(const nlohmann::json& json) {
        return ProfileUpdatePayload{decode::requiredRecord<UserResponse>(json, "user")};
    }
};

} // namespace quorlai
