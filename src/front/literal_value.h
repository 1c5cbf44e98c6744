// A string literal's value: tokens/literal.h holds the literal grammar.
#pragma once

#include "tokens/literal.h"
