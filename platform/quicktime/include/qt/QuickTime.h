/* The media runtime's whole C API: every toolbox family and the host hooks. */
#ifndef QT_QUICKTIME_H
#define QT_QUICKTIME_H

#include "qt/MacTypes.h"
#include "qt/MacErrors.h"
#include "qt/MacMemory.h"
#include "qt/Gestalt.h"
#include "qt/QuickDraw.h"
#include "qt/QTAtoms.h"
#include "qt/Movies.h"
#include "qt/ImageCompression.h"
#include "qt/Components.h"
#include "qt/QTVR.h"
#include "qt/QTML.h"
#include "qt/RuntimeHooks.h"

#endif
