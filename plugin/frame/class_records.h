// The registration records of every class, class extension and global method, defined by the
// catalogue. Members reach their own data blocks through these definitions (ClassData), and
// factories name the class of the instances they make.
#pragma once

#include "frame/host_interface.h"

extern ClassDefinition gQT3DAudioClass;
extern ClassDefinition gQTEffectClass;
extern ClassDefinition gQTEffectSequenceClass;
extern ClassDefinition gQTUserDataClass;
extern ClassDefinition gQTTrackClass;
extern ClassDefinition gQTVideoTrackClass;
extern ClassDefinition gQTGraphicsExporterClass;
extern ClassDefinition gQTSoundTrackClass;
extern ClassDefinition gEditableMovieClass;
extern ClassDefinition gMoviePlayerExtension;
extern ClassDefinition gFolderItemExtension;
