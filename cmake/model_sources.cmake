# The sources of each model, for its deliverable and for the fuzz targets
# and corpus replays that link them directly.
set(AMI_RX_SOURCES
  ${PROJECT_SOURCE_DIR}/models/rx/preamp_stage.cpp
  ${PROJECT_SOURCE_DIR}/models/rx/rx_parameters.cpp
  ${PROJECT_SOURCE_DIR}/models/rx/rx_record.cpp
  ${PROJECT_SOURCE_DIR}/models/rx/rx_init.cpp
  ${PROJECT_SOURCE_DIR}/models/rx/rx_getwave.cpp
  ${PROJECT_SOURCE_DIR}/models/rx/rx_close.cpp)
set(AMI_TX_SOURCES ${PROJECT_SOURCE_DIR}/models/tx/transmitter.cpp)
