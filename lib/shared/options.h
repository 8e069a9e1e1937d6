#pragma once
// The option groups: each subject's options under a lock of its own, loaded
// from and saved to the user's configuration store.

#include "shared/archivingOptions.h"
#include "shared/autoDownloadOptions.h"
#include "shared/basicOptions.h"
#include "shared/metadataModuleOptions.h"
#include "shared/optionsBase.h"
#include "shared/searchOptions.h"
#include "shared/syncOptions.h"
