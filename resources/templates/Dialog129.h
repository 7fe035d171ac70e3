// Dialog129.h - dialog template 129, the "Identifikation" page, and its control IDs.
#pragma once

#include "DialogTemplate.h"

const DialogTemplate &Dialog129();
