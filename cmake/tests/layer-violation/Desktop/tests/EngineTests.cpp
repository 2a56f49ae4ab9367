// Test files may include what their binary links: not a violation on its own.
#include "Core/Session.h"
