#pragma once

// One version for the three programs, which are shipped together.
#define ZV_VERSION_TEXT "1.2.36.0304"
