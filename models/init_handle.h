// The start of each model's AMI_Init: without a handle to fill there is no
// instance to make; otherwise the handle holds null until one is ready.
#ifndef AMI_INIT_HANDLE_H
#define AMI_INIT_HANDLE_H

namespace ami {

inline bool clear_handle(void **handle, char **msg, char *no_handle_message) {
    if (handle == nullptr) {
        if (msg != nullptr)
            *msg = no_handle_message;
        return false;
    }
    *handle = nullptr;
    return true;
}

} // namespace ami

#endif
