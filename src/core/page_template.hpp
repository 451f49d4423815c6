// The chat page as compiled into the program, libraries inlined, markers still in place.
#pragma once

#include <string_view>

extern const std::string_view kPageTemplate;
