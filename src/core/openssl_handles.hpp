// Owners for the OpenSSL objects the cipher holds.
#pragma once

#include <openssl/evp.h>

#include "c_handle.hpp"

using CipherCtx = CHandle<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using DigestCtx = CHandle<EVP_MD_CTX, EVP_MD_CTX_free>;
