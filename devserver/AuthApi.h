#pragma once

#include "Accounts.h"
#include "Http.h"
#include "State.h"

namespace devserver {

inline constexpr const char* kSessionCookie = "token";
inline constexpr long kSessionMaxAge = 604800;

Json userJson(const User& user);
// The first and last name joined by one space, leaving out an empty one.
std::string joinNames(const std::string& first, const std::string& last);

// Sign-up, e-mail codes, sign-in, password reset, the current user and the account itself.
void addAuthRoutes(Router& router, State& state);

} // namespace devserver
