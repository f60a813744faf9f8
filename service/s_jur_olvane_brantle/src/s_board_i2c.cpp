/*
 * Gives each named I2C device its bus and address; 0x39 occurs on buses 11 and 12, so only the
 * pair identifies a chip.
 */
#include "s_board_i2c.h"

const i2c_cfg_row i2c_cfg_tab[] = {
    {"tfa9890uk-L", 11, 0x34},
    {"tfa9890uk-R", 11, 0x35},
    {"bmi055-aclm", 12, 0x18},
    {"bmi055-gyro", 12, 0x68},
    {"apds_9930-als", 12, 0x39},
    {"apds_9930-prox", 12, 0x39},  // the same chip, one name per driver
    {"bmp280ap", 12, 0x76},
    {"ak09911", 12, 0x0c},
    {"lpddr3", 11, 0x1c},
    {"mhl_sii8620_p0", 11, 0x39},
    {"mhl_sii8620_p2", 11, 0x49},
    {"mhl_sii8620_p5", 11, 0x64},
    {"", 0, 0},
};
