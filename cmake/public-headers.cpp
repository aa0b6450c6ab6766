// Every public header, for the list of engine headers they include.
#include "quorvane/engine.h"
#include "quorvane/quorvane.h"
