#pragma once

#include <nlohmann/json.hpp>

#include <string>

// Tests build json values in nearly every source; without these each source would compile and
// instrument its own copy of the parser, the serializer and every member of the json class, which was
// half of what a test source cost. They are compiled once, in JsonTemplates.cpp.
namespace nlohmann {
namespace detail {
extern template class iterator_input_adapter<const char*>;
extern template class lexer<json, iterator_input_adapter<const char*>>;
extern template class lexer<json, iterator_input_adapter<std::string::const_iterator>>;
extern template class parser<json, iterator_input_adapter<const char*>>;
extern template class parser<json, iterator_input_adapter<std::string::const_iterator>>;
extern template class serializer<json>;
extern template class iter_impl<const json>;
extern template class json_sax_dom_parser<json>;
extern template class json_sax_dom_callback_parser<json>;
} // namespace detail
extern template class basic_json<>;
} // namespace nlohmann
