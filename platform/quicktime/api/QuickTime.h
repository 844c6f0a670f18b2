/* The media runtime's whole C API: every toolbox family and the host hooks. */
#ifndef QT_QUICKTIME_H
#define QT_QUICKTIME_H

#include "api/MacTypes.h"
#include "api/MacErrors.h"
#include "api/MacMemory.h"
#include "api/Gestalt.h"
#include "api/QuickDraw.h"
#include "api/QTAtoms.h"
#include "api/Movies.h"
#include "api/ImageCompression.h"
#include "api/Components.h"
#include "api/QTVR.h"
#include "api/QTML.h"
#include "api/ImageFiles.h"
#include "api/RuntimeHooks.h"
#include "api/ReplacingFiles.h"
#include "api/Effects.h"

#endif
