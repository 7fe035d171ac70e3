// Dialog137.h - dialog template 137, the "Makro" page, and its control IDs.
#pragma once

#include "DialogTemplate.h"

const DialogTemplate &Dialog137();
