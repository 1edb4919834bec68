#pragma once

namespace quorlai {

// Stores a published value and announces it through `changed`, only when it really changes.
template <typename Owner, typename T>
void publish(Owner* owner, T& field, const T& value, void (Owner::*changed)()) {
    if (field == value)
        return;
    field = value;
    Q_EMIT(owner->*changed)();
}

} // namespace quorlai
