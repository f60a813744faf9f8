// The board's named I2C devices, handed to i2c_cfg by s_cfg_init.
#pragma once

#include "i2c/i2c.h"

extern const i2c_cfg_row i2c_cfg_tab[];
