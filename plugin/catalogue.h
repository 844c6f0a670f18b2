// The class catalogue: every class, class extension and global method of the plugin.
#pragma once

#include "frame/class_records.h"

// Hands every record to the host in the fixed registration order.
void RegisterCatalogue();
