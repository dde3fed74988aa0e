// Names of numbered pictures (--count): the file name is a pattern holding
// the picture's number where it says %d, or %Nd / %0Nd for a width of N
// (padded with spaces or zeros); %% stands for a per-cent sign. Nothing else
// may follow a per-cent sign, and the pattern is never handed to printf.
#pragma once

#include <string>

// Whether |pattern| is a name pattern for |count| pictures: no conversion
// but the one number (at most one; exactly one when |count| > 1). False with
// |error| set (one line) when not.
bool CheckNamePattern(const std::string& pattern, unsigned count, std::string* error);

// The name of picture |number| of a pattern that CheckNamePattern accepted.
std::string NumberedName(const std::string& pattern, unsigned number);
