// Helpers shared by the command-line tools: strict number parsing and
// reading a text file of whitespace-separated values.
#ifndef TOOLS_TOOL_SUPPORT_H_
#define TOOLS_TOOL_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

// The whole of `text` as a decimal integer (no sign for the unsigned form);
// false on anything else, or on overflow.
bool parse_int64(const std::string& text, int64_t* value);
bool parse_uint64(const std::string& text, uint64_t* value);
// Every whitespace-separated number of the text file at `path`, as 32-bit
// floats read exactly as the system's data reader reads them. A missing
// file or a token that is not a number ends the program with a message on
// standard output and exit code 1; `tool` heads the message.
std::vector<float> read_values(const std::string& tool, const std::string& path);

#endif  // TOOLS_TOOL_SUPPORT_H_
