// The transmitter model. Its AMI functions arrive with the transmitter work;
// until then this library carries the parameter tree and the toolkit.
#include "../../toolkit/Orvane_AMI_Model.h"
