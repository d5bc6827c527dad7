#pragma once
// The version listing belongs to the version algebra; this header lets data-model code find it
// under its own package.
#include "resolver/version/Versions.h"
