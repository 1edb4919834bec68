/*
 * Builds a MessageResponse from a JSON reply by passing both fields through the lenient optional
 * decoders.
 */
#include "api/MessageResponse.h"

#include "api/LenientDecoding.h"

namespace quorlai {

MessageResponse MessageResponse::fromJson(const nlohmann::json& json) {
    MessageResponse response;
    response.message = decode::optionalText(json, "message");
    response.success = decode::optionalBool(json, "success");
    return response;
}

} // namespace quorlai
