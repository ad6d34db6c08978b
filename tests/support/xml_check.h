// Whether a text is well-formed XML, as far as the files the benchmark
// writes need: enough to tell that a browser or a parser reads an SVG as
// markup of its own and nothing a name put in it.
#pragma once

#include <string>

namespace testing_support {

// Empty when `text` is one element (after an optional <?xml ...?>), its tags
// nested and matched, its attributes quoted and not repeated, every `&` a
// known reference, no `<` in text or values, in valid UTF-8 of characters
// XML allows; else what is wrong and at which byte.
std::string xml_fault(const std::string& text);

}  // namespace testing_support
