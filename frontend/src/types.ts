// The records the service answers with.

export interface User {
  id: number;
  username: string;
  email: string;
  created_at: string;
  updated_at: string;
}

export interface Counter {
  id: number;
  user_id: number;
  name: string;
  description: string;
  created_at: string;
  updated_at: string;
}

export interface CounterWithStats extends Counter {
  total_value: number;
  today_value: number;
  week_value: number;
  month_value: number;
  entry_count: number;
}

export interface CounterEntry {
  id: number;
  counter_id: number;
  value: number;
  date: string;
  created_at: string;
}

export interface DailyStat {
  date: string;
  total: number;
}
