# Sourced by the test scripts. No test may reach the real hub or the maker's service: both point
# at a closed loopback port unless a test starts its own server.
export HF_ENDPOINT="${HF_ENDPOINT:-http://127.0.0.1:9}"
export BRISEL_SERVICE_URL="${BRISEL_SERVICE_URL:-http://127.0.0.1:9/api/v1/public}"
export BRISEL_SECRET_STORE=file
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY
