// Reading of the decimal integers in the forest's text files.
#ifndef FOREST_TEXT_INTS_H_
#define FOREST_TEXT_INTS_H_

#include <cstdint>
#include <cstdio>

// Reads what "%d" reads (white space, a sign, digits) into *v. False, with
// *v unchanged, when there are no digits or the number is outside int32.
bool read_int32(FILE* fp, int32_t* v);

// Skips white space; true when the end of the file follows it.
bool skip_space_to_end(FILE* fp);

#endif  // FOREST_TEXT_INTS_H_
