// The receiver model. Its AMI functions arrive with the receiver work; until
// then this library carries the parameter tree and the toolkit.
#include "../../toolkit/Orvane_AMI_Model.h"
