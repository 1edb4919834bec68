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

// The account a Google sign-in of `email` lands in, made on first use (verified, no usable password).
// The caller holds the state's lock.
User& googleAccount(State& state, const std::string& email);

// Sign-up, e-mail codes, sign-in, password reset, the current user and the account itself.
// Google sign-in runs on this computer: the start address is a consent page of this server, which sends
// the browser on to the app's quorlai://auth/callback with a session token.
void addAuthRoutes(Router& router, State& state);

} // namespace devserver
