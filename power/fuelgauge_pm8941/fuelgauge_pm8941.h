// PM8941 fuel-gauge provider: the current-sense ADC's calibration.
#pragma once

void fuelgauge_pm8941_init();  // driver phase
// FG_DONE when the calibration attribute reads 0, else FG_FAILED.
int fuelgauge_pm8941_cal();
