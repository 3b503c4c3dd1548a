/*
 * Defines the HTTP client factory so that it gives a null pointer.
 */
#include "titles/HttpClient.h"

std::shared_ptr<THttpClient> CreateHttpClient()
{
    return nullptr;
}
