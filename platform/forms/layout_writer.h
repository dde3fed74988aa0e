// Writes a form and its components as a stored layout, in the format that
// ReadLayout reads: each component's published properties in declaration
// order, leaving out those at their stored default; events by method name;
// string lists as "<name>.Strings = ( ... )". Components are nested in the
// object that holds them (parent control, menu); the others sit in the root.
#pragma once

#include <string>

#include "classes.h"

// Raises ELayoutError when a component's class is not registered.
std::string WriteLayout(TComponent& root);
// A string as the layout writes it: 'text' with '' for quotes, #NN for control characters.
std::string LayoutStringLiteral(const std::string& s);
