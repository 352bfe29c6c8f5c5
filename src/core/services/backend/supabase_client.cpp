#include "services/backend/supabase_client.h"

SupabaseClient::SupabaseClient(BackendConfig config, QObject *parent) : QObject(parent), m_config(std::move(config)) {}

QCoro::Task<> SupabaseClient::initialize()
{
    co_return;
}
