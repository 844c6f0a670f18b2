// The registration records of every class, class extension and global method. Members
// reach their own data blocks through these definitions (ClassData).
#pragma once

#include "host_interface.h"

extern ClassDefinition gQT3DAudioClass;
extern ClassDefinition gQTUserDataClass;
extern ClassDefinition gQTTrackClass;
extern ClassDefinition gQTVideoTrackClass;
extern ClassDefinition gQTSoundTrackClass;
extern ClassDefinition gEditableMovieClass;
extern ClassDefinition gFolderItemExtension;

// Hands every record to the host in the fixed registration order.
void RegisterCatalogue();
