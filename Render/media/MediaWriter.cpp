#include "media/MediaWriter.h"
