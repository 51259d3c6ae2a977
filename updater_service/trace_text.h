#pragma once

// The service's traces share the escaping of the transport's shared routines.
#include "transport/trace_text.h"
