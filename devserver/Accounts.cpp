/*
 * Keeps accounts in memory, with an e-mail index and a session table that both lead to a user id.
 * Lookups by e-mail or session token end in findById, so an id without an account gives null.
 * One-time codes live inside the user, one slot per purpose, and are judged against the injected
 * clock.
 */
#include "Accounts.h"

#include "Text.h"

#include <algorithm>
#include <iterator>

namespace devserver {

Accounts::Accounts(Clock clock) : m_clock(std::move(clock)) {}

User* Accounts::findByEmail(std::string_view email) {
    auto it = m_byEmail.find(asciiLower(email));
    return it == m_byEmail.end() ? nullptr : findById(it->second);
}

User* Accounts::findById(std::int64_t id) {
    auto it = m_users.find(id);
    return it == m_users.end() ? nullptr : &it->second;
}

// The caller must first check that the e-mail is free: a second account with it would take over
// the index entry.
User& Accounts::create(const NewUser& fields) {
    User user;
    user.id = m_nextId++;
    user.email = fields.email;
    user.name = fields.name;
    user.firstName = fields.firstName;
    user.lastName = fields.lastName;
    user.verified = fields.verified;
    user.password = hashPassword(fields.password);
    m_byEmail[asciiLower(user.email)] = user.id;
    return m_users[user.id] = std::move(user);
}

void Accounts::remove(std::int64_t id) {
    User* user = findById(id);
    if (!user)
        return;
    // Sessions and the index entry go first, while user still points to a live record holding the
    // e-mail.
    endSessionsOf(id);
    m_byEmail.erase(asciiLower(user->email));
    m_users.erase(id);
}

// Open sessions stay valid; ending them is a separate call.
void Accounts::setPassword(User& user, std::string_view password) {
    user.password = hashPassword(password);
}

std::optional<OneTimeCode>& Accounts::codeSlot(User& user, CodePurpose purpose) {
    return purpose == CodePurpose::Verification ? user.verificationCode : user.resetCode;
}

std::string Accounts::issueCode(User& user, CodePurpose purpose) {
    OneTimeCode code{randomDigits(6), m_clock() + kCodeLifetime, 0};
    std::string digits = code.digits;
    codeSlot(user, purpose) = std::move(code);
    return digits;
}

bool Accounts::checkCode(User& user, CodePurpose purpose, std::string_view typed, bool consume) {
    std::optional<OneTimeCode>& slot = codeSlot(user, purpose);
    if (!slot)
        return false;
    // A code is already dead at the exact moment of expiry.
    if (m_clock() >= slot->expires) {
        slot.reset();
        return false;
    }
    if (!constantTimeEquals(slot->digits, typed)) {
        // Four wrong guesses leave the code usable; the fifth voids it, even for the right digits
        // afterwards.
        if (++slot->wrongTries >= kCodeTries)
            slot.reset();
        return false;
    }
    // Without consume, a correct code stays valid for a later check.
    if (consume)
        slot.reset();
    return true;
}

std::string Accounts::startSession(const User& user) {
    std::string token = randomToken();
    m_sessions[token] = user.id;
    return token;
}

User* Accounts::sessionUser(std::string_view token) {
    if (token.empty())
        return nullptr;
    auto it = m_sessions.find(std::string(token));
    return it == m_sessions.end() ? nullptr : findById(it->second);
}

void Accounts::endSession(std::string_view token) {
    m_sessions.erase(std::string(token));
}

void Accounts::endSessionsOf(std::int64_t id, std::string_view except) {
    for (auto it = m_sessions.begin(); it != m_sessions.end();)
        it = (it->second == id && it->first != except) ? m_sessions.erase(it) : std::next(it);
}

std::vector<std::string> Accounts::sessionsOf(std::int64_t id) const {
    std::vector<std::string> tokens;
    for (const auto& [token, owner] : m_sessions)
        if (owner == id)
            tokens.push_back(token);
    // The hash map has no stable order, so sorting makes the result repeatable.
    std::sort(tokens.begin(), tokens.end());
    return tokens;
}

void Accounts::adoptSession(const std::string& token, std::int64_t id) {
    // Tokens for accounts that no longer exist are dropped.
    if (!token.empty() && m_users.count(id))
        m_sessions[token] = id;
}

} // namespace devserver
