// The three functions of the IBIS-AMI interface, as every model library
// exports them. long is the platform's long (64-bit on x86-64, 32-bit on i386).
#ifndef AMI_INTERFACE_H
#define AMI_INTERFACE_H

#include "../common/ami_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// impulse_matrix: (aggressors + 1) columns of row_size samples, column c at
// c * row_size. The model rewrites in place the columns its effect applies
// to (the transmitter column 0, the receiver every column). Returns 1. The
// strings handed back through AMI_parameters_out and msg belong to the model.
AMI_EXPORT long AMI_Init(double *impulse_matrix, long row_size, long aggressors,
                         double sample_interval, double bit_time, char *AMI_parameters_in,
                         char **AMI_parameters_out, void **AMI_memory_handle,
                         char **msg) AMI_NOEXCEPT;

// Processes wave_size samples of wave in place, continuing from the previous
// call. Returns 1.
AMI_EXPORT long AMI_GetWave(double *wave, long wave_size, double *clock_times,
                            char **AMI_parameters_out, void *AMI_memory) AMI_NOEXCEPT;

// Releases the instance; a null handle does nothing. Returns 1.
AMI_EXPORT long AMI_Close(void *AMI_memory) AMI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
