# The statements that the counter repository sends, as pgbench script text: a variable (:cid,
# :uid, :value, :today) stands where the repository has a parameter, so that pgbench -M prepared
# sends them as the same prepared statements with the same parameters.

# A counter with its totals (FindByID and FindByUserID), up to the WHERE clause.
STATS_SELECT="SELECT c.id, c.user_id, c.name, c.description, c.created_at, c.updated_at, \
COALESCE(SUM(ce.value), 0) as total_value, \
COALESCE(SUM(CASE WHEN ce.date = CURRENT_DATE THEN ce.value ELSE 0 END), 0) as today_value, \
COALESCE(SUM(CASE WHEN ce.date >= CURRENT_DATE - INTERVAL '7 days' THEN ce.value ELSE 0 END), 0) as week_value, \
COALESCE(SUM(CASE WHEN ce.date >= DATE_TRUNC('month', CURRENT_DATE) THEN ce.value ELSE 0 END), 0) as month_value, \
COUNT(ce.id) as entry_count FROM counters c LEFT JOIN counter_entries ce ON c.id = ce.counter_id"
GROUP_BY_COUNTER="GROUP BY c.id, c.user_id, c.name, c.description, c.created_at, c.updated_at"

FIND_BY_ID_SQL="$STATS_SELECT WHERE c.id = :cid AND c.user_id = :uid $GROUP_BY_COUNTER;"
FIND_BY_USER_ID_SQL="$STATS_SELECT WHERE c.user_id = :uid $GROUP_BY_COUNTER ORDER BY c.updated_at DESC;"
EXISTS_SQL="SELECT EXISTS(SELECT 1 FROM counters WHERE id = :cid AND user_id = :uid);"
# AddEntry: the entry's insert, then the counter's update, each a statement of its own.
ADD_ENTRY_SQL="INSERT INTO counter_entries (counter_id, value, date) VALUES (:cid, :value, :today) RETURNING id, created_at;
UPDATE counters SET updated_at = CURRENT_TIMESTAMP WHERE id = :cid;"
