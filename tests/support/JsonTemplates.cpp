/*
 * Instantiates the nlohmann JSON templates explicitly, with lexers and parsers for both character
 * pointers and string iterators, so that this object file holds their compiled code for others to
 * link against.
 */
#include "support/JsonTemplates.h"

namespace nlohmann {
namespace detail {
template class iterator_input_adapter<const char*>;
template class lexer<json, iterator_input_adapter<const char*>>;
template class lexer<json, iterator_input_adapter<std::string::const_iterator>>;
template class parser<json, iterator_input_adapter<const char*>>;
template class parser<json, iterator_input_adapter<std::string::const_iterator>>;
template class serializer<json>;
template class iter_impl<const json>;
template class json_sax_dom_parser<json>;
template class json_sax_dom_callback_parser<json>;
} // namespace detail
template class basic_json<>;
} // namespace nlohmann
