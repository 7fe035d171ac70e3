// Dialog130.h - dialog template 130, the "Sonderbefehle" page, and its control IDs.
#pragma once

#include "DialogTemplate.h"

const DialogTemplate &Dialog130();
