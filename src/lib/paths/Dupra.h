#pragma once
// Everything of the path and subprocess library.
#include "lib/paths/Errors.h"
#include "lib/paths/Files.h"
#include "lib/paths/Path.h"
#include "lib/paths/Proc.h"
#include "lib/paths/Process.h"
#include "lib/paths/Redirect.h"
#include "lib/paths/Thread.h"
#include "lib/paths/generators/ByteData.h"
#include "lib/paths/generators/Generator.h"
#include "lib/paths/generators/Streams.h"
#include "lib/paths/generators/Writable.h"
#include "lib/paths/sourcenames/Name.h"
