// The registration records of every class, class extension and global method. Members
// reach their own data blocks through these definitions (ClassData).
#pragma once

#include "host_interface.h"

extern ClassDefinition gQT3DAudioClass;

// Hands every record to the host in the fixed registration order.
void RegisterCatalogue();
