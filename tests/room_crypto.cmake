# The room key package: primitives under published vectors, the sealed box, the key ring and the key
# client protocol on a virtual clock.
plimo_test(room_crypto_tests
  SOURCES
    plimo_room_crypto/key_box_test.cc
    plimo_room_crypto/key_ring_test.cc
    plimo_room_crypto/primitives_test.cc
    plimo_room_crypto/room_key_client_test.cc
  LIBS plimo_room_crypto
  ASAN)

# The device key store (scripted storage and the desktop keyring on a private bus) and the key
# session over the live socket of the service double.
plimo_test(room_session_tests
  SOURCES
    app/localstores/private_keyring.cc
    plimo_room_crypto/device_key_store_test.cc
    plimo_room_crypto/room_key_session_test.cc
  LIBS plimo_room_session
  ASAN)
